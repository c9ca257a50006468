#include "rewrite/location_intervals.h"

#include <algorithm>

namespace dwarf_info {

void LocationIntervalList::coverInto(uint64_t start, uint64_t end, std::vector<std::size_t>& results) {
    const uint64_t last = end == 0 ? unboundedPosition : end;
    results.clear();
    if (start >= last) return;
    // Descriptions come in order: most start past every interval there is,
    // and their register-map entries then fall into the last one.
    if (intervals_.empty() || intervals_.back().effectiveEnd() <= start) {
        LocationInterval fresh;
        fresh.start = start;
        fresh.end = last;
        intervals_.push_back(fresh);
        results.push_back(intervals_.size() - 1);
        return;
    }
    const auto endsByStart = [start](const LocationInterval& i) { return i.effectiveEnd() <= start; };
    const std::size_t first =
        intervals_.back().start <= start
            ? intervals_.size() - 1
            : static_cast<std::size_t>(std::partition_point(intervals_.begin(), intervals_.end(), endsByStart) -
                                       intervals_.begin());

    // The intervals that overlap [start, last) run from `first` to `past`.
    // What the range adds: a piece before start and one past last of the
    // intervals cut there, and an interval for every gap between them.
    std::size_t past = first;
    std::size_t gaps = 0;
    uint64_t reached = start;
    for (; past < intervals_.size() && intervals_[past].start < last; ++past) {
        if (intervals_[past].start > reached) ++gaps;
        reached = intervals_[past].effectiveEnd();
    }
    if (reached < last) ++gaps;
    const bool cutAtStart = first < past && intervals_[first].start < start;
    const bool cutAtLast = first < past && reached > last;
    const std::size_t added = gaps + (cutAtStart ? 1 : 0) + (cutAtLast ? 1 : 0);
    const std::size_t firstCovered = first + (cutAtStart ? 1 : 0);
    const std::size_t coveredCount = past - first + gaps;
    for (std::size_t n = 0; n < coveredCount; ++n) results.push_back(firstCovered + n);
    // Intervals that already cover exactly the range stay as they are.
    if (added == 0) return;

    // One shift of the intervals behind, then the pieces written from the
    // back, each read before anything is written over it.
    intervals_.insert(intervals_.begin() + static_cast<std::ptrdiff_t>(past), added, LocationInterval{});
    std::size_t write = past + added;
    auto put = [&](const LocationInterval& from, uint64_t pieceStart, uint64_t pieceEnd) {
        LocationInterval& piece = intervals_[--write];
        piece = from;
        piece.start = pieceStart;
        piece.end = pieceEnd;
    };
    const LocationInterval fresh;
    uint64_t upTo = last;  // everything from here to last is written
    for (std::size_t n = past; n-- > first;) {
        const LocationInterval old = intervals_[n];
        const uint64_t oldEnd = old.effectiveEnd();
        uint64_t pieceEnd = old.end;
        if (oldEnd > last) {
            put(old, last, old.end);
            pieceEnd = last;
        }
        if (std::min(oldEnd, last) < upTo) put(fresh, std::min(oldEnd, last), upTo);
        const uint64_t pieceStart = std::max(old.start, start);
        put(old, pieceStart, pieceEnd);
        if (old.start < start) put(old, old.start, start);
        upTo = pieceStart;
    }
    if (start < upTo) put(fresh, start, upTo);
}

}  // namespace dwarf_info
