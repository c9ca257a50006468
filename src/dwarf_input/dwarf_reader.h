// Reads the front end's ELF file through libdwarf into the model.
//
//   DwarfReader reader(path);
//   reader.read();                   // throws BadDwarf, NoDwarf, InputError
//   other.adoptCopiesOf(reader, copies);   // or: units copied from a reader that has read
//   Elf* elf = reader.getElf();      // the input for the output's copy, valid until close()
//   reader.close();                  // also done by the destructor
//
// The libdwarf instance and the libelf handle it reads through live only
// while read() runs: the model owns all it holds, and the rewrite and the
// writer see no libdwarf at all. The libelf handle getElf() gives after
// the read is one of the reader's own, opened on the input file for the
// output's copy of its sections.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libelf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/info_section.h"
#include "dwarf_input/line_program_input.h"
#include "dwarf_input/list_tables.h"
#include "dwarf_input/location_list_reader.h"

namespace dwarf_info {

class DwarfReader {
public:
    std::vector<std::unique_ptr<CompilationUnit>> units;
    // libdwarf's instance while read() runs, null otherwise.
    Dwarf_Debug debug = nullptr;
    // The root DIE of the unit being read: the handle the unit's list bases
    // are read through.
    Dwarf_Die unitRoot = nullptr;
    std::string inputPath;
    // The kind of the last DW_AT_producer read; it decides the translation
    // maps and the matching rule for the whole file.
    uint32_t producerKind = producerNone;

    explicit DwarfReader(std::string inputPath);
    ~DwarfReader();
    DwarfReader(const DwarfReader&) = delete;
    DwarfReader& operator=(const DwarfReader&) = delete;

    // Opens the file and reads every unit, in file order, then resolves
    // every unit's references (reference_resolver.h), and ends the libdwarf
    // instance and the libelf handle under it.
    void read();
    // Instead of read(): takes `copies`, units copied from `pristine`'s
    // (compilation_unit_copy.h), and its producer kind; getElf() opens this
    // reader's own input path. The rewrite of the copies leaves `pristine`
    // as read.
    void adoptCopiesOf(const DwarfReader& pristine, std::vector<std::unique_ptr<CompilationUnit>> copies);
    bool isVardoProducer() const { return producerKind == producerVardo; }
    // While read() runs, the libelf handle libdwarf reads through; after a
    // read or an adoption, a libelf handle of the input file of the
    // reader's own, opened on the first call. Throws BadDwarf "Access to Elf
    // object failed!" before either, after close() and after a failed read,
    // and the input file's errors of opening (dwarf_file.h) when it cannot
    // be opened again.
    Elf* getElf();
    // Parses the DWARF 5 list tables, once, before libdwarf reads them.
    void checkListTables();
    // The sections of every unit's line program, taken from the file once.
    const LineSections& lineSections();
    // .debug_info's bytes for the tree walk, taken from the file once.
    const InfoSection& infoSection();
    // The sections locations are decoded from, taken from the file once.
    LocationInput& locationInput();
    // Throws BadDwarf unless the list `attribute` of `die` names (class
    // loclist or rnglist) was parsed by checkListTables.
    void requireList(ListSection section, const Die& die, const Attribute& attribute) const;
    // Ends the libdwarf instance, destroys the units, ends the Elf handle and
    // closes the file, in this order; safe after a failed or partial open.
    void close();

private:
    // What only the read needs, ended in one place: the line, info and
    // location sections (which may point into the file's libelf data) and the list tables,
    // then the libdwarf instance, libelf handle and stream.
    void endRead();

    std::unique_ptr<DwarfFile> file_;  // while reading; `debug` is a view of its instance
    std::unique_ptr<const ListTables> listTables_;
    std::unique_ptr<const LineSections> lineSections_;
    std::unique_ptr<const InfoSection> infoSection_;
    std::unique_ptr<LocationInput> locationInput_;
    // The input opened again, with libelf only, for the output's copy.
    std::unique_ptr<DwarfFile> outputSource_;
    bool read_ = false;  // a read or an adoption succeeded
};

}  // namespace dwarf_info
