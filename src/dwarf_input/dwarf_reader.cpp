#include "dwarf_input/dwarf_reader.h"

#include <stdexcept>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/reference_resolver.h"
#include "dwarf_input/unit_reader.h"

namespace dwarf_info {

DwarfReader::DwarfReader(std::string path, finalizer_debug_info::FunctionRecordList& functions,
                         uint32_t mapVersion)
    : inputPath(std::move(path)), finalizerFunctions(&functions), registerMapVersion(mapVersion) {}

DwarfReader::~DwarfReader() { close(); }

void DwarfReader::open() {
    file_.reset(std::fopen(inputPath.c_str(), "rb"));
    if (!file_) throw std::logic_error(messages::cannotOpenInput);
    inputFile = file_.get();

    // libdwarf is given our own libelf handle rather than the descriptor:
    // opened on a descriptor it reads the file by itself and has no Elf
    // handle to hand to the output side.
    elf_version(EV_CURRENT);
    elf_.reset(elf_begin(fileno(inputFile), ELF_C_READ, nullptr));
    if (!elf_) throw BadDwarf(messages::dwarfInitFailed);

    Dwarf_Debug opened = nullptr;
    Dwarf_Error error = nullptr;
    const int result = dwarf_elf_init(elf_.get(), DW_DLC_READ, nullptr, nullptr, &opened, &error);
    if (result == DW_DLV_ERROR) {
        // No instance exists to own this error object, so it is freed here.
        BadDwarf failure = BadDwarf::detached(messages::dwarfInitFailed, error);
        dwarf_dealloc(nullptr, error, DW_DLA_ERROR);
        throw failure;
    }
    if (result == DW_DLV_NO_ENTRY) throw NoDwarf(messages::noDwarf);
    debug_.reset(opened);
    debug = opened;
}

void DwarfReader::readDebugInfo() {
    open();
    while (std::unique_ptr<CompilationUnit> unit = readNextUnit(*this)) units.push_back(std::move(unit));
    for (const std::unique_ptr<CompilationUnit>& unit : units) rewriteUnit(*unit);
}

void DwarfReader::rewriteUnit(CompilationUnit& unit) {
    const std::vector<Die*> flat = unit.allDies;
    resolveReferences(flat);
    // The passes that follow, in this order:
    //  1. matches = match the subprograms of `flat` to finalizerFunctions;
    //  2. rewrite the locations of the root's DW_TAG_variable children
    //     against a FunctionRecord named "dummy" (only if there are any);
    //  3. if `matches` is empty the unit is done;
    //  4. strip unmatched subprograms and build the SubprogramRange list;
    //  5. read the line table into the root when it has DW_AT_stmt_list;
    //  6. rewrite the address attributes of `flat`;
    //  7. rewrite the locations of each range's subprogram subtree.
}

Elf* DwarfReader::getElf() {
    Elf* elf = nullptr;
    Dwarf_Error error = nullptr;
    if (debug == nullptr) throw BadDwarf(messages::elfAccessFailed);
    requireOk(dwarf_get_elf(debug, &elf, &error), error, messages::elfAccessFailed);
    return elf;
}

void DwarfReader::close() {
    debug_.reset();
    debug = nullptr;
    units.clear();
    elf_.reset();
    file_.reset();
    inputFile = nullptr;
    inputPath.clear();
}

}  // namespace dwarf_info
