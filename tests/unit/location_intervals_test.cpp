// The interval list of the location rewrite: cover splits it so that some
// intervals cover exactly the asked range, cutting those it runs into and
// filling the gaps between them whatever the order of the ranges, and
// covers nothing for ranges that are empty or run backwards. A piece split
// off keeps everything the interval it comes from holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "rewrite/location_intervals.h"

namespace {

using dwarf_info::LocationInterval;
using dwarf_info::LocationIntervalList;
using dwarf_info::LocationListEntry;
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

TEST(LocationIntervals, ARangeThatStartsBeforeTheIntervalsFillsTheGapsAroundThem) {
    LocationIntervalList list;
    list.setOver(7, 17, mark);
    list.setOver(20, 24, mark);
    // From before the first into the second: the gaps get new intervals,
    // the second one is cut at the end, and nothing overlaps.
    EXPECT_EQ(list.cover(0, 22), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(pieces(list), (std::vector<Piece>{{0, 7, false},
                                                {7, 17, true},
                                                {17, 20, false},
                                                {20, 22, true},
                                                {22, 24, true}}));
    EXPECT_EQ(list.cover(3, 0), (std::vector<std::size_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(pieces(list), (std::vector<Piece>{{0, 3, false},
                                                {3, 7, false},
                                                {7, 17, true},
                                                {17, 20, false},
                                                {20, 22, true},
                                                {22, 24, true},
                                                {24, unboundedPosition, false}}));
    EXPECT_TRUE(list.cover(9, 9).empty());
    EXPECT_TRUE(list.cover(12, 8).empty());
    EXPECT_EQ(list.intervals().size(), 7u);
}

// Against the rule: the list is cut at the bounds of every range covered so
// far and holds the pieces between them that some range covered; each piece
// holds what the last range over it that set something set. Ranges start and
// end anywhere (end 0: unbounded), empty and backward ones too.
TEST(LocationIntervals, MatchesTheRuleOnRandomCoversInAnyOrder) {
    struct Covered {
        uint64_t start, last;
        const LocationListEntry* value;  // null: set nothing
    };
    std::mt19937 random(4242);
    std::uniform_int_distribution<uint64_t> position(0, 12);
    std::uniform_int_distribution<int> length(1, 12);
    for (int trial = 0; trial < 2000; ++trial) {
        LocationIntervalList list;
        std::vector<Covered> covers;
        const int count = length(random);
        // Each cover sets its own entry as the location, so that a piece
        // shows which cover it took its value from.
        std::vector<LocationListEntry> values(static_cast<std::size_t>(count));
        for (int c = 0; c < count; ++c) {
            const uint64_t s = position(random);
            const uint64_t e = position(random);
            const LocationListEntry* value = random() % 2 == 0 ? &values[static_cast<std::size_t>(c)] : nullptr;
            const uint64_t last = e == 0 ? unboundedPosition : e;
            std::vector<std::size_t> got;
            list.setOver(s, e, [&](LocationInterval& i) {
                got.push_back(static_cast<std::size_t>(&i - list.intervals().data()));
                if (value) i.location = value;
            });
            if (s < last) covers.push_back({s, last, value});

            std::vector<uint64_t> bounds;
            for (const Covered& k : covers) bounds.insert(bounds.end(), {k.start, k.last});
            std::sort(bounds.begin(), bounds.end());
            bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
            std::vector<std::pair<uint64_t, uint64_t>> expectedPieces;
            std::vector<const LocationListEntry*> expectedValues;
            std::vector<std::size_t> expectedGot;
            for (std::size_t b = 0; b + 1 < bounds.size(); ++b) {
                bool covered = false;
                const LocationListEntry* held = nullptr;
                for (const Covered& k : covers) {
                    if (k.start > bounds[b] || bounds[b + 1] > k.last) continue;
                    covered = true;
                    if (k.value) held = k.value;
                }
                if (!covered) continue;
                if (s < last && s <= bounds[b] && bounds[b + 1] <= last) expectedGot.push_back(expectedPieces.size());
                expectedPieces.emplace_back(bounds[b], bounds[b + 1]);
                expectedValues.push_back(held);
            }
            std::vector<std::pair<uint64_t, uint64_t>> gotPieces;
            std::vector<const LocationListEntry*> gotValues;
            for (const LocationInterval& i : list.intervals()) {
                gotPieces.emplace_back(i.start, i.effectiveEnd());
                gotValues.push_back(i.location);
            }
            ASSERT_EQ(got, expectedGot) << "trial " << trial << " cover " << c << " [" << s << "," << e << ")";
            ASSERT_EQ(gotPieces, expectedPieces) << "trial " << trial << " cover " << c;
            ASSERT_EQ(gotValues, expectedValues) << "trial " << trial << " cover " << c;
        }
    }
}

}  // namespace
