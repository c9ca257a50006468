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

    void readDebugInfo();
    Elf* getElf();
    void close();

private:
    Elf* elf_ = nullptr;  // opened on inputFile's descriptor and handed to libdwarf
};

}  // namespace dwarf_info
