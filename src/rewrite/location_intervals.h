// The working list of the location rewrite: front-end position intervals,
// each with the location and segment entries and the register-map entries
// that hold over it.
//
//   LocationIntervalList list;
//   list.setOver(lowPc, highPc, [&](LocationInterval& i) { i.location = entry; });
//
// cover(s, e) splits the list so that some intervals cover exactly [s, e)
// (e = 0: no upper bound) and returns their positions: the intervals there
// cut at s and e, and new ones over the gaps between them, so that whatever
// is set over them next replaces what earlier sets left at every position of
// [s, e), and nothing outside. Intervals point to
// the descriptions and register-map entries they hold, which belong to the
// list and the record being rewritten and outlive the interval list, so
// splitting copies pointers only and allocates nothing per interval.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/register_map.h"

namespace dwarf_info {

constexpr uint64_t unboundedPosition = 0xFFFFFFFFFFFFFFFFull;

struct LocationInterval {
    using RegisterEntry = finalizer_debug_info::RegisterMap::Entry;

    uint64_t start = 0;
    uint64_t end = unboundedPosition;  // first position not covered; 0 also means unbounded
    const LocationListEntry* segmentLocation = nullptr;
    const LocationListEntry* location = nullptr;
    const RegisterEntry* segmentRegister = nullptr;
    const RegisterEntry* locationRegister = nullptr;
    bool segmentNeedsRegister = true;
    bool locationNeedsRegister = true;

    // Whether the value is spilled over the interval: read off the register
    // entry that holds there, so that a split piece and a later entry over
    // the same positions can never disagree with it.
    bool inMemory() const { return locationRegister && locationRegister->location.isMemory != 0; }
    uint64_t effectiveEnd() const { return end == 0 ? unboundedPosition : end; }
    bool contains(uint64_t position) const { return start <= position && position < effectiveEnd(); }
};

class LocationIntervalList {
public:
    // Positions of the intervals that now cover exactly [start, end), in
    // order (consecutive ones); valid until the next cover. An empty range
    // or one that runs backwards covers nothing.
    std::vector<std::size_t> cover(uint64_t start, uint64_t end) {
        std::vector<std::size_t> results;
        coverInto(start, end, results);
        return results;
    }

    template <typename Change>
    void setOver(uint64_t start, uint64_t end, Change change) {
        coverInto(start, end, covered_);
        for (std::size_t position : covered_) change(intervals_[position]);
    }

    const std::vector<LocationInterval>& intervals() const { return intervals_; }

    // Empty again, keeping the storage for the next variable's intervals.
    void clear() { intervals_.clear(); }

private:
    // cover(), into `results` (emptied first). Linear in the intervals it
    // cuts or passes, plus a search and one shift of those behind.
    void coverInto(uint64_t start, uint64_t end, std::vector<std::size_t>& results);

    // Sorted by start, none empty, each ending no later than the next one
    // starts: the searches of coverInto rely on it, and it keeps it.
    std::vector<LocationInterval> intervals_;
    std::vector<std::size_t> covered_;  // setOver's positions, kept to reuse the storage
};

}  // namespace dwarf_info
