// Where a rewritten unit's code lies in the native code: the ranges of its
// subprograms that carry native DW_AT_low_pc/DW_AT_high_pc addresses.
#pragma once

#include <cstdint>
#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_output {

struct NativeRange {
    uint64_t low = 0;
    uint64_t high = 0;  // first address past the code
};

// One range per such subprogram, by start address, then end; empty ranges
// are left out.
std::vector<NativeRange> subprogramRanges(const dwarf_info::CompilationUnit& unit);

// The same ranges with overlapping and touching ones joined.
std::vector<NativeRange> joinedRanges(std::vector<NativeRange> ranges);

// Index of the range that holds `address` (low <= address < high) in ranges
// sorted by start, or ranges.size() when none does.
std::size_t rangeHolding(const std::vector<NativeRange>& ranges, uint64_t address);

}  // namespace dwarf_output
