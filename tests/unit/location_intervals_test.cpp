// The interval list of the location rewrite: cover splits it so that some
// intervals cover exactly the asked range, also for ranges that run
// backwards or are empty, which the ordered fast path must not change. A
// piece split off keeps everything the interval it comes from holds.
#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

#include "rewrite/location_intervals.h"

namespace {

using dwarf_info::LocationInterval;
using dwarf_info::LocationIntervalList;
using dwarf_info::unboundedPosition;

// `marked`: something set over the interval (here: the location needs no
// register), which a split must carry into both pieces.
struct Piece {
    uint64_t start;
    uint64_t end;
    bool marked;
    bool operator==(const Piece& o) const { return start == o.start && end == o.end && marked == o.marked; }
};

std::ostream& operator<<(std::ostream& out, const Piece& p) {
    return out << "[" << p.start << "," << p.end << (p.marked ? ")m" : ")");
}

void mark(LocationInterval& i) { i.locationNeedsRegister = false; }

// The cover rule as written, with a scan for the first interval holding s.
class ReferenceList {
public:
    std::vector<std::size_t> cover(uint64_t s, uint64_t e) {
        const uint64_t last = e == 0 ? unboundedPosition : e;
        std::vector<std::size_t> results;
        for (;;) {
            std::size_t n = 0;
            while (n < list.size() && !(list[n].start <= s && s < endOf(list[n]))) ++n;
            if (n == list.size()) {
                list.push_back({s, last, false});
                results.push_back(n);
                return results;
            }
            const Piece original = list[n];
            auto insert = [&](std::size_t at, Piece p) {
                list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), p);
                for (std::size_t& r : results) r += r >= at ? 1 : 0;
            };
            if (s > original.start) insert(n++, {original.start, s, original.marked});
            if (last < endOf(original)) {
                insert(n, {s, last, original.marked});
                list[n + 1].start = last;
                results.push_back(n);
                return results;
            }
            list[n].start = s;
            results.push_back(n);
            if (last == endOf(original)) return results;
            s = endOf(original);
        }
    }
    std::vector<Piece> list;

private:
    static uint64_t endOf(const Piece& p) { return p.end == 0 ? unboundedPosition : p.end; }
};

std::vector<Piece> pieces(const LocationIntervalList& list) {
    std::vector<Piece> out;
    for (const LocationInterval& i : list.intervals()) out.push_back({i.start, i.end, !i.locationNeedsRegister});
    return out;
}

TEST(LocationIntervals, CoverSplitsTheUnboundedIntervalAndReturnsThePieces) {
    LocationIntervalList list;
    EXPECT_EQ(list.cover(0, 0), std::vector<std::size_t>{0});
    EXPECT_EQ(pieces(list), (std::vector<Piece>{{0, unboundedPosition, false}}));
    list.setOver(20, 30, mark);
    list.setOver(0, 10, mark);
    EXPECT_EQ(pieces(list), (std::vector<Piece>{{0, 10, true},
                                                {10, 20, false},
                                                {20, 30, true},
                                                {30, unboundedPosition, false}}));
    // A range over several intervals returns each piece; both halves of a
    // split interval keep its mark.
    EXPECT_EQ(list.cover(5, 25), (std::vector<std::size_t>{1, 2, 3}));
    EXPECT_EQ(pieces(list), (std::vector<Piece>{{0, 5, true},
                                                {5, 10, true},
                                                {10, 20, false},
                                                {20, 25, true},
                                                {25, 30, true},
                                                {30, unboundedPosition, false}}));
}

TEST(LocationIntervals, MatchesTheRuleOnRandomCoversIncludingBackwardRanges) {
    std::mt19937 random(4242);
    std::uniform_int_distribution<uint64_t> position(0, 12);
    std::uniform_int_distribution<int> length(1, 12);
    for (int trial = 0; trial < 2000; ++trial) {
        LocationIntervalList list;
        ReferenceList reference;
        const int covers = length(random);
        for (int c = 0; c < covers; ++c) {
            const uint64_t s = c == 0 ? 0 : position(random);
            const uint64_t e = c == 0 ? 0 : position(random);
            const bool marking = random() % 2 == 0;
            std::vector<std::size_t> expected = reference.cover(s, e);
            if (marking) {
                for (std::size_t r : expected) reference.list[r].marked = true;
            }
            std::vector<std::size_t> got;
            list.setOver(s, e, [&](LocationInterval& i) {
                got.push_back(static_cast<std::size_t>(&i - list.intervals().data()));
                if (marking) mark(i);
            });
            ASSERT_EQ(got, expected) << "trial " << trial << " cover " << c << " [" << s << "," << e << ")";
            ASSERT_EQ(pieces(list), reference.list) << "trial " << trial << " cover " << c;
        }
    }
}

}  // namespace
