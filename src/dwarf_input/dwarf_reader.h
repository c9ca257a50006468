// Reads the front end's ELF file through libdwarf into the model and
// rewrites it into native terms against the kernel's finalizer records.
//
//   DwarfReader reader(path, records, 31);
//   reader.readDebugInfo();          // throws BadDwarf, NoDwarf, logic_error
//   Elf* elf = reader.getElf();      // valid until close()
//   reader.close();                  // also done by the destructor
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <libelf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/input_handles.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

class DwarfReader {
public:
    std::vector<std::unique_ptr<CompilationUnit>> units;
    Dwarf_Debug debug = nullptr;
    std::FILE* inputFile = nullptr;
    std::string inputPath;
    finalizer_debug_info::FunctionRecordList* finalizerFunctions = nullptr;
    bool isVardoProducer = false;
    uint32_t registerMapVersion = 0;

    DwarfReader(std::string inputPath, finalizer_debug_info::FunctionRecordList& finalizerFunctions,
                uint32_t registerMapVersion);
    ~DwarfReader();
    DwarfReader(const DwarfReader&) = delete;
    DwarfReader& operator=(const DwarfReader&) = delete;

    // Opens the file, reads every unit, then rewrites each unit in file order.
    void readDebugInfo();
    // The libelf handle libdwarf reads through; throws BadDwarf
    // "Access to Elf object failed!" when there is none.
    Elf* getElf();
    // Ends the libdwarf instance, destroys the units, ends the Elf handle and
    // closes the file, in this order; safe after a failed or partial open.
    void close();

private:
    void open();
    // The passes over one unit that turn it into native terms.
    void rewriteUnit(CompilationUnit& unit);

    // Owners behind `inputFile` and `debug`, which are views of them.
    FileHandle file_;
    ElfHandle elf_;  // opened on the stream's descriptor and handed to libdwarf
    DwarfDebugHandle debug_;
};

}  // namespace dwarf_info
