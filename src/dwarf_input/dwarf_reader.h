// Reads the front end's ELF file through libdwarf into the model.
//
//   DwarfReader reader(path);
//   reader.read();                   // throws BadDwarf, NoDwarf, logic_error
//   Elf* elf = reader.getElf();      // valid until close()
//   reader.close();                  // also done by the destructor
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <libelf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/input_handles.h"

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

    // Opens the file and reads every unit, in file order.
    void read();
    bool isVardoProducer() const { return producerKind == producerVardo; }
    // The libelf handle libdwarf reads through; throws BadDwarf
    // "Access to Elf object failed!" when there is none.
    Elf* getElf();
    // Ends the libdwarf instance, destroys the units, ends the Elf handle and
    // closes the file, in this order; safe after a failed or partial open.
    void close();

private:
    void open();

    FileHandle file_;
    ElfHandle elf_;  // opened on the stream's descriptor and handed to libdwarf
    DwarfDebugHandle debug_;  // `debug` is a view of it
};

}  // namespace dwarf_info
