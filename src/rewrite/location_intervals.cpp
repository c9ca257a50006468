#include "rewrite/location_intervals.h"

#include <algorithm>

namespace dwarf_info {

void LocationIntervalList::coverInto(uint64_t start, uint64_t end, std::vector<std::size_t>& results) {
    const uint64_t last = end == 0 ? unboundedPosition : end;
    results.clear();
    for (uint64_t s = start;;) {
        // Descriptions come in order: most start past every interval there is.
        const bool pastAll = ordered_ && (intervals_.empty() || intervals_.back().effectiveEnd() <= s);
        std::size_t n = pastAll ? none : findContaining(s);
        if (n == none) {
            LocationInterval fresh;
            fresh.start = s;
            fresh.end = last;
            intervals_.push_back(fresh);
            checkOrderAround(intervals_.size() - 1);
            results.push_back(intervals_.size() - 1);
            return;
        }
        const uint64_t nStart = intervals_[n].start;
        const uint64_t nEnd = intervals_[n].effectiveEnd();
        if (s > nStart) {
            splitOff(n, n, nStart, s, results);
            ++n;
        }
        if (last < nEnd) {
            splitOff(n, n, s, last, results);
            results.push_back(n);
            setStart(n + 1, last);
            checkOrderAround(n);
            return;
        }
        if (s != nStart) setStart(n, s);
        results.push_back(n);
        if (last == nEnd) return;
        s = nEnd;
    }
}

std::size_t LocationIntervalList::findContaining(uint64_t position) const {
    if (ordered_) {
        auto above = std::upper_bound(intervals_.begin(), intervals_.end(), position,
                                      [](uint64_t p, const LocationInterval& i) { return p < i.start; });
        if (above == intervals_.begin()) return none;
        const std::size_t candidate = static_cast<std::size_t>(above - intervals_.begin()) - 1;
        return intervals_[candidate].contains(position) ? candidate : none;
    }
    for (std::size_t i = 0; i < intervals_.size(); ++i) {
        if (intervals_[i].contains(position)) return i;
    }
    return none;
}

void LocationIntervalList::splitOff(std::size_t from, std::size_t before, uint64_t start, uint64_t end,
                                    std::vector<std::size_t>& results) {
    LocationInterval piece = intervals_[from];
    piece.start = start;
    piece.end = end;
    intervals_.insert(intervals_.begin() + static_cast<std::ptrdiff_t>(before), piece);
    for (std::size_t& result : results) {
        if (result >= before) ++result;
    }
    // The order is checked once the interval it came from has its new start:
    // until then the two overlap.
}

void LocationIntervalList::setStart(std::size_t position, uint64_t start) {
    intervals_[position].start = start;
    checkOrderAround(position);
}

void LocationIntervalList::checkOrderAround(std::size_t position) {
    if (!ordered_) return;
    const LocationInterval& here = intervals_[position];
    if (here.start > here.effectiveEnd()) ordered_ = false;
    if (position > 0 && intervals_[position - 1].effectiveEnd() > here.start) ordered_ = false;
    if (position + 1 < intervals_.size() && here.effectiveEnd() > intervals_[position + 1].start) ordered_ = false;
}

}  // namespace dwarf_info
