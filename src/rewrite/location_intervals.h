// The working list of the location rewrite: front-end position intervals,
// each with the location and segment entries and the register-map entries
// that hold over it.
//
//   LocationIntervalList list;
//   list.setOver(lowPc, highPc, [&](LocationInterval& i) { i.location = entry; });
//
// cover(s, e) splits the list so that some intervals cover exactly [s, e)
// (e = 0: no upper bound) and returns their positions. Intervals point to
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
    // order; valid until the next cover.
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
    void clear() {
        intervals_.clear();
        ordered_ = true;
    }

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // cover(), into `results` (emptied first).
    void coverInto(uint64_t start, uint64_t end, std::vector<std::size_t>& results);
    // The first interval in list order that contains `position`.
    std::size_t findContaining(uint64_t position) const;
    // Inserts a piece of intervals_[from] covering [start, end) before
    // `before`, shifting the positions in `results` behind it.
    void splitOff(std::size_t from, std::size_t before, uint64_t start, uint64_t end,
                  std::vector<std::size_t>& results);
    void setStart(std::size_t position, uint64_t start);
    void checkOrderAround(std::size_t position);

    std::vector<LocationInterval> intervals_;
    std::vector<std::size_t> covered_;  // setOver's positions, kept to reuse the storage
    // Sorted by start, each ending no later than the next one starts: the
    // first interval containing a position is then the last one starting at
    // or before it. Inputs whose ranges run backwards break this, and the
    // search falls back to a scan.
    bool ordered_ = true;
};

}  // namespace dwarf_info
