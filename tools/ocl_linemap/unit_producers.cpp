/*
 * Walks the compilation units of an ELF file with libdwarf and collects one producer string per
 * unit. The loop depends on libdwarf's own position in the debug object: each header call moves to
 * the next unit, and the DIE call after it refers to that unit.
 */
#include "unit_producers.h"

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/input_handles.h"

namespace ocl_linemap {
namespace {

constexpr const char* cannotRead = "Cannot read the DWARF of the ELF file";

}  // namespace

std::vector<std::string> unitProducers(const std::string& elfPath) {
    using dwarf_info::DwarfAllocation;
    using dwarf_info::requireOk;
    dwarf_info::DwarfFile file(elfPath);
    file.initDwarf(cannotRead);
    Dwarf_Debug debug = file.debug();
    std::vector<std::string> producers;
    for (;;) {
        Dwarf_Error error = nullptr;
        Dwarf_Unsigned headerLength = 0;
        Dwarf_Half version = 0;
        Dwarf_Off abbrevOffset = 0;
        Dwarf_Half addressSize = 0;
        Dwarf_Half lengthSize = 0;
        Dwarf_Half extensionSize = 0;
        Dwarf_Sig8 signature{};
        Dwarf_Unsigned typeOffset = 0;
        Dwarf_Unsigned nextHeader = 0;
        Dwarf_Half unitType = 0;
        const int result = dwarf_next_cu_header_d(debug, true, &headerLength, &version, &abbrevOffset, &addressSize,
                                                  &lengthSize, &extensionSize, &signature, &typeOffset,
                                                  &nextHeader, &unitType, &error);
        // This is the normal end of the walk, so it has to be tested before requireOk, which would
        // treat it as a failure.
        if (result == DW_DLV_NO_ENTRY) break;
        requireOk(result, error, cannotRead);

        Dwarf_Die unitDie = nullptr;
        // A null DIE asks for the first DIE of the unit whose header was just read, so the two
        // calls must stay in this order.
        requireOk(dwarf_siblingof_b(debug, nullptr, true, &unitDie, &error), error, cannotRead);
        DwarfAllocation owner(debug, unitDie, DW_DLA_DIE);
        char* text = nullptr;
        const int found = dwarf_die_text(unitDie, DW_AT_producer, &text, &error);
        // A missing attribute is turned into success here, so only real read errors throw and the
        // unit still gets its entry.
        requireOk(found == DW_DLV_NO_ENTRY ? DW_DLV_OK : found, error, cannotRead);
        producers.push_back(found == DW_DLV_OK && text != nullptr ? text : "");
    }
    return producers;
}

}  // namespace ocl_linemap
