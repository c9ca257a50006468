// Reads the front end's ELF file through libdwarf into the model.
//
//   DwarfReader reader(path);
//   reader.read();                   // throws BadDwarf, NoDwarf, InputError
//   other.adoptCopiesOf(reader, copies);   // or: units copied from a reader that has read
//   Elf* elf = reader.getElf();      // valid until close()
//   reader.close();                  // also done by the destructor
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

namespace dwarf_info {

class DwarfReader {
public:
    std::vector<std::unique_ptr<CompilationUnit>> units;
    Dwarf_Debug debug = nullptr;
    std::string inputPath;
    // The kind of the last DW_AT_producer read; it decides the translation
    // maps and the matching rule for the whole file.
    uint32_t producerKind = producerNone;

    explicit DwarfReader(std::string inputPath);
    ~DwarfReader();
    DwarfReader(const DwarfReader&) = delete;
    DwarfReader& operator=(const DwarfReader&) = delete;

    // Opens the file and reads every unit, in file order, then resolves
    // every unit's references (reference_resolver.h).
    void read();
    // Instead of read(): takes `copies`, units copied from `pristine`'s
    // (compilation_unit_copy.h), and shares its open file and list tables,
    // which stay open as long as either reader does. The rewrite of the
    // copies leaves `pristine` as read.
    void adoptCopiesOf(const DwarfReader& pristine, std::vector<std::unique_ptr<CompilationUnit>> copies);
    bool isVardoProducer() const { return producerKind == producerVardo; }
    // The libelf handle libdwarf reads through; throws BadDwarf
    // "Access to Elf object failed!" when there is none.
    Elf* getElf();
    // Parses the DWARF 5 list tables, once, before libdwarf reads them.
    void checkListTables();
    // The sections of every unit's line program, taken from the file once.
    const LineSections& lineSections();
    // .debug_info's bytes for the tree walk, taken from the file once.
    const InfoSection& infoSection();
    // Throws BadDwarf unless the list `attribute` of `die` names (class
    // loclist or rnglist) was parsed by checkListTables.
    void requireList(ListSection section, const Die& die, const Attribute& attribute) const;
    // Ends the libdwarf instance, destroys the units, ends the Elf handle and
    // closes the file, in this order; safe after a failed or partial open.
    // A file shared with another reader (adoptCopiesOf) is left to the last one.
    void close();

private:
    std::shared_ptr<DwarfFile> file_;  // `debug` is a view of its instance
    std::shared_ptr<const ListTables> listTables_;
    std::shared_ptr<const LineSections> lineSections_;  // may point into the file's libelf data
    std::shared_ptr<const InfoSection> infoSection_;    // likewise
};

}  // namespace dwarf_info
