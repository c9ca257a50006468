/*
 * Answers which range owns an address by one sweep over the sorted distinct bounds in the
 * constructor, after which find only searches and reads tables. The sweep fills three tables
 * parallel to bounds_: one per role for an address equal to a bound, and one for the open stretch
 * above it. They hold positions in ranges_, so neither the list nor the bounds may change after
 * construction.
 */
#include "rewrite/subprogram_range_index.h"

#include <algorithm>
#include <cstddef>
#include <set>

namespace dwarf_info {

SubprogramRangeIndex::SubprogramRangeIndex(const std::vector<SubprogramRange>& ranges,
                                           const std::vector<CodeBounds>& unmatched)
    : ranges_(ranges) {
    for (const SubprogramRange& range : ranges) {
        // An inverted range adds no bounds, so the loop filling startingAt must skip it too:
        // boundIndex could return count for its low and index past the end.
        if (range.low > range.high) continue;
        bounds_.push_back(range.low);
        bounds_.push_back(range.high);
    }
    std::sort(bounds_.begin(), bounds_.end());
    bounds_.erase(std::unique(bounds_.begin(), bounds_.end()), bounds_.end());

    const std::size_t count = bounds_.size();
    auto boundIndex = [this](uint64_t value) {
        return static_cast<std::size_t>(std::lower_bound(bounds_.begin(), bounds_.end(), value) - bounds_.begin());
    };
    std::vector<bool> unmatchedStartsAt(count, false);
    std::vector<bool> unmatchedEndsAt(count, false);
    for (const CodeBounds& code : unmatched) {
        if (code.low > code.high) continue;
        const std::size_t low = boundIndex(code.low);
        const std::size_t high = boundIndex(code.high);
        // lower_bound gives the next bound up when the value is not itself a bound, hence the
        // equality test.
        if (low < count && bounds_[low] == code.low) unmatchedStartsAt[low] = true;
        if (high < count && bounds_[high] == code.high) unmatchedEndsAt[high] = true;
    }
    std::vector<std::vector<std::size_t>> startingAt(count);
    std::vector<std::vector<std::size_t>> endingAt(count);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        if (ranges[i].low > ranges[i].high) continue;
        startingAt[boundIndex(ranges[i].low)].push_back(i);  // ascending, as i is
        endingAt[boundIndex(ranges[i].high)].push_back(i);
    }

    // Sweep the bounds upwards, keeping the ranges that contain the open
    // stretch below the current bound (before it is processed) or above it
    // (after); the smallest list position in the set is the answer.
    inCodeAt_.resize(count);
    endOfCodeAt_.resize(count);
    after_.resize(count);
    std::set<std::size_t> open;
    auto first = [&open] { return open.empty() ? none : *open.begin(); };
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t endsInside = first();  // low < A <= high
        // Inserting before erasing keeps a range with low == high from staying open. With [0, 8]
        // and [8, 16], at bound 8 endsInside is 0 and startsInside is 1.
        for (std::size_t i : startingAt[k]) open.insert(i);
        for (std::size_t i : endingAt[k]) open.erase(i);
        const std::size_t startsInside = first();  // low <= A < high
        const std::size_t lowHere = startingAt[k].empty() ? none : startingAt[k].front();
        const std::size_t highHere = endingAt[k].empty() ? none : endingAt[k].front();
        // Unmatched code starting here leaves the answer at none instead of falling back to the
        // range that ends here.
        inCodeAt_[k] = startsInside != none || unmatchedStartsAt[k] ? startsInside : highHere;
        endOfCodeAt_[k] = endsInside != none || unmatchedEndsAt[k] ? endsInside : lowHere;
        after_[k] = startsInside;
    }
}

const SubprogramRange* SubprogramRangeIndex::find(uint64_t address, AddressRole role) const {
    auto above = std::upper_bound(bounds_.begin(), bounds_.end(), address);
    if (above == bounds_.begin()) return nullptr;
    // The last bound not above the address. Past the highest bound after_ holds none, as the sweep
    // has closed all ranges by then.
    const std::size_t k = static_cast<std::size_t>(above - bounds_.begin()) - 1;
    std::size_t position = after_[k];
    if (bounds_[k] == address) position = role == AddressRole::inCode ? inCodeAt_[k] : endOfCodeAt_[k];
    return position == none ? nullptr : &ranges_[position];
}

}  // namespace dwarf_info
