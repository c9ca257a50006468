/*
 * Replaces front-end address ranges with native ones, one DIE at a time, in three steps: resolve
 * the list to absolute pairs, translate them, then write them back or erase the attribute. DIEs
 * below the root translate pair by pair through the index and the function record. The root
 * instead gathers the bounds already stored on the subprogram DIEs, so those must be native before
 * this runs.
 */
#include "rewrite/range_rewriter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <dwarf.h>

#include "finalizer/function_record.h"

namespace dwarf_info {
namespace {

using Pair = std::pair<uint64_t, uint64_t>;

std::vector<Pair> resolvedPairs(const std::vector<RangeEntry>& entries, uint64_t base) {
    std::vector<Pair> pairs;
    for (const RangeEntry& entry : entries) {
        if (entry.kind == RangeEntryKind::endOfList) break;
        if (entry.kind == RangeEntryKind::baseAddress) {
            // The new base holds for the rest of this list only. With base 0x1000, a pair 0x10 to
            // 0x20 gives 0x1010 to 0x1020; after a base entry of 0x4000 it gives 0x4010 to 0x4020.
            base = entry.address2;
            continue;
        }
        if (entry.address2 > entry.address1) pairs.emplace_back(base + entry.address1, base + entry.address2);
    }
    return pairs;
}

// A pair inside one matched subprogram, in its native code.
bool nativePair(const Pair& pair, const SubprogramRangeIndex& index, Pair& native) {
    const SubprogramRange* range = index.find(pair.first, AddressRole::inCode);
    // The end is exclusive and may equal the next subprogram's low, hence its own role in the
    // lookup. Both ends must find the same entry, as one record translates both.
    if (range == nullptr || index.find(pair.second, AddressRole::endOfCode) != range) return false;
    const finalizer_debug_info::FunctionRecord& record = *range->record;
    native = {record.baseOffset + record.translateAddress(pair.first - range->low),
              record.baseOffset + record.translateAddress(pair.second - range->low)};
    // Ends that translate to the same or reversed positions leave no code to describe.
    return native.second > native.first;
}

// The native extent of a matched subprogram, from its rewritten bounds.
bool nativeExtent(const Die& subprogram, Pair& extent) {
    const Attribute* low = subprogram.findAttribute(DW_AT_low_pc);
    const Attribute* high = subprogram.findAttribute(DW_AT_high_pc);
    if (low == nullptr || high == nullptr || low->formClass != classAddress || high->formClass != classAddress)
        return false;
    extent = {low->address, high->address};
    return extent.second > extent.first;
}

std::vector<Pair> rootPairs(const std::vector<Pair>& pairs, const SubprogramRangeIndex& index) {
    std::vector<Pair> native;
    for (const SubprogramRange& range : index.ranges()) {
        const bool covered = std::any_of(pairs.begin(), pairs.end(), [&](const Pair& pair) {
            // Only the subprogram's start decides: a pair 0x100 to 0x200 covers lows 0x100 and
            // 0x1f0, but not 0x200.
            return range.low < pair.second && pair.first <= range.low;
        });
        Pair extent;
        if (covered && range.die != nullptr && nativeExtent(*range.die, extent)) native.push_back(extent);
    }
    std::sort(native.begin(), native.end());
    std::vector<Pair> joined;
    for (const Pair& pair : native) {
        // Sorted order lets each pair be compared with the last joined one alone. 0x0 to 0x40 and
        // 0x40 to 0x80 become 0x0 to 0x80; the maximum keeps the longer end when one extent
        // contains another.
        if (!joined.empty() && pair.first <= joined.back().second) {
            joined.back().second = std::max(joined.back().second, pair.second);
        } else {
            joined.push_back(pair);
        }
    }
    return joined;
}

}  // namespace

void rewriteRanges(CompilationUnit& unit, const SubprogramRangeIndex& index, uint64_t unitBase) {
    for (Die* die : unit.allDies) {
        auto& attributes = die->attributes;
        for (auto it = attributes.begin(); it != attributes.end();) {
            if (it->code != DW_AT_ranges) {
                ++it;
                continue;
            }
            const std::vector<Pair> pairs = resolvedPairs(it->ranges(), unitBase);
            std::vector<Pair> native;
            if (die == &unit.root) {
                native = rootPairs(pairs, index);
            } else {
                for (const Pair& pair : pairs) {
                    Pair translated;
                    if (nativePair(pair, index, translated)) native.push_back(translated);
                }
            }
            if (native.empty()) {
                // Erasing returns the next attribute, so the iterator is not advanced again.
                it = attributes.erase(it);
                continue;
            }
            it->ranges().clear();
            for (const Pair& pair : native) it->ranges().push_back({pair.first, pair.second, RangeEntryKind::addressPair});
            ++it;
        }
    }
}

}  // namespace dwarf_info
