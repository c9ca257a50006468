#include "rewrite/location_intervals.h"

#include <algorithm>

namespace dwarf_info {

void LocationIntervalList::coverInto(uint64_t start, uint64_t end, std::vector<std::size_t>& results) {
    const uint64_t last = end == 0 ? unboundedPosition : end;
    results.clear();
    if (start >= last) return;
    // The intervals that overlap [start, last): from the first ending past
    // start to the first starting at or past last. Descriptions come in
    // order: most start past every interval there is.
    const auto endsAfterStart = [start](const LocationInterval& i) { return i.effectiveEnd() <= start; };
    const std::size_t first =
        intervals_.empty() || intervals_.back().effectiveEnd() <= start
            ? intervals_.size()
            : static_cast<std::size_t>(
                  std::partition_point(intervals_.begin(), intervals_.end(), endsAfterStart) - intervals_.begin());
    const auto startsBeforeLast = [last](const LocationInterval& i) { return i.start < last; };
    const std::size_t past = static_cast<std::size_t>(
        std::partition_point(intervals_.begin() + static_cast<std::ptrdiff_t>(first), intervals_.end(),
                             startsBeforeLast) -
        intervals_.begin());

    // What [start, last) adds: a piece before start and one past last of the
    // intervals cut there, and an interval for every gap between them.
    const bool cutAtStart = first < past && intervals_[first].start < start;
    const bool cutAtLast = first < past && intervals_[past - 1].effectiveEnd() > last;
    std::size_t gaps = 0;
    uint64_t reached = start;
    for (std::size_t n = first; n < past; ++n) {
        if (intervals_[n].start > reached) ++gaps;
        reached = intervals_[n].effectiveEnd();
    }
    if (reached < last) ++gaps;
    const std::size_t added = gaps + (cutAtStart ? 1 : 0) + (cutAtLast ? 1 : 0);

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

    const std::size_t firstCovered = first + (cutAtStart ? 1 : 0);
    for (std::size_t n = 0; n < past - first + gaps; ++n) results.push_back(firstCovered + n);
}

}  // namespace dwarf_info
