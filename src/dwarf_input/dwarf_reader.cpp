#include "dwarf_input/dwarf_reader.h"

#include <stdexcept>

#include <dwarf.h>

#include "dwarf_input/address_rewriter.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/line_table_reader.h"
#include "dwarf_input/location_rewriter.h"
#include "dwarf_input/reference_resolver.h"
#include "dwarf_input/subprogram_matcher.h"
#include "dwarf_input/subprogram_range_index.h"
#include "dwarf_input/subprogram_ranges.h"
#include "dwarf_input/top_level_variables.h"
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
    std::vector<SubprogramMatch> matches = matchSubprograms(flat, *finalizerFunctions, isVardoProducer);
    rewriteTopLevelVariables(unit.root, registerMapVersion);
    if (matches.empty()) {
        unit.preReadLines.reset();  // not wanted
        return;
    }

    const std::vector<SubprogramRange> ranges = stripAndBuildRanges(matches);
    const SubprogramRangeIndex index(ranges);
    if (unit.root.findAttribute(DW_AT_stmt_list) != nullptr) readLineTable(debug, unit.root, index);
    rewriteAddresses(flat, index);
    for (const SubprogramRange& range : ranges) rewriteSubtreeLocations(*range.die, *range.record);
    unit.preReadLines.reset();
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
