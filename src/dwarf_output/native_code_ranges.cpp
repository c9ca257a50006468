/*
 * Collects the address ranges of a unit's subprograms and finds which range an address falls in.
 * The sorted result of subprogramRanges is what joinedRanges needs to merge in one pass, and
 * joined ranges let one binary search settle a lookup.
 */
#include "dwarf_output/native_code_ranges.h"

#include <algorithm>

#include <dwarf.h>

namespace dwarf_output {

std::vector<NativeRange> subprogramRanges(const dwarf_info::CompilationUnit& unit) {
    std::vector<NativeRange> ranges;
    for (const dwarf_info::Die* die : unit.allDies) {
        if (die->tag != DW_TAG_subprogram) continue;
        const dwarf_info::Attribute* low = die->findAttribute(DW_AT_low_pc);
        const dwarf_info::Attribute* high = die->findAttribute(DW_AT_high_pc);
        // A DW_AT_high_pc of another class, such as a length counted from the start, must not be
        // compared as an address.
        if (low == nullptr || high == nullptr || low->formClass != dwarf_info::classAddress ||
            high->formClass != dwarf_info::classAddress || high->address <= low->address)
            continue;
        ranges.push_back({low->address, high->address});
    }
    // Not stable_sort: its scratch buffer may fail to come without failing
    // the sort, and an out-of-memory must fail the merge.
    std::sort(ranges.begin(), ranges.end(), [](const NativeRange& a, const NativeRange& b) {
        return a.low != b.low ? a.low < b.low : a.high < b.high;
    });
    return ranges;
}

std::vector<NativeRange> joinedRanges(std::vector<NativeRange> ranges) {
    std::vector<NativeRange> joined;
    for (const NativeRange& range : ranges) {
        // Needs input sorted by start. Touching counts too: [0x10, 0x20) and [0x20, 0x30) give
        // [0x10, 0x30).
        if (!joined.empty() && range.low <= joined.back().high) {
            // A nested range ends earlier and must not shorten the joined one.
            joined.back().high = std::max(joined.back().high, range.high);
        } else {
            joined.push_back(range);
        }
    }
    return joined;
}

std::size_t rangeHolding(const std::vector<NativeRange>& ranges, uint64_t address) {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                  [](uint64_t value, const NativeRange& range) { return value < range.low; });
    if (after == ranges.begin()) return ranges.size();
    // The last range starting at or below the address; in joined ranges no earlier one can hold
    // it.
    const auto candidate = static_cast<std::size_t>(after - ranges.begin()) - 1;
    return address < ranges[candidate].high ? candidate : ranges.size();
}

}  // namespace dwarf_output
