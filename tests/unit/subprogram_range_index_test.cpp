// Which matched subprogram a code address belongs to, including the shared
// bound of two functions placed one right after the other, matched or not.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <random>
#include <vector>

#include "rewrite/subprogram_range_index.h"
#include "support/case_name.h"

namespace {

using dwarf_info::AddressRole;
using dwarf_info::CodeBounds;
using dwarf_info::SubprogramRange;
using dwarf_info::SubprogramRangeIndex;

// Stands for a null result of the lookup. Real positions start at 0, so -1 cannot be mistaken for
// one.
constexpr int noRange = -1;

// The pairs are written low first, but SubprogramRange takes high ahead of low, so the two are
// swapped here. The null pointers come first because the lookups under test are judged by address
// alone.
std::vector<SubprogramRange> makeRanges(const std::vector<std::pair<uint64_t, uint64_t>>& bounds) {
    std::vector<SubprogramRange> ranges;
    for (const auto& [low, high] : bounds) ranges.push_back({nullptr, nullptr, high, low});
    return ranges;
}

// Turns the found pointer into a position by subtracting the start of index.ranges(), which is
// valid only while find returns an element of that same array. The expected positions count in the
// order of the list given to the constructor, so the index has to keep that order.
int positionOf(const SubprogramRangeIndex& index, uint64_t address, AddressRole role) {
    const SubprogramRange* found = index.find(address, role);
    return found == nullptr ? noRange : static_cast<int>(found - index.ranges().data());
}

// CodeBounds takes low first, unlike SubprogramRange above.
std::vector<CodeBounds> makeCode(const std::vector<std::pair<uint64_t, uint64_t>>& bounds) {
    std::vector<CodeBounds> code;
    for (const auto& [low, high] : bounds) code.push_back({low, high});
    return code;
}

// Straight from the rule, one scan per question.
int reference(const std::vector<SubprogramRange>& ranges, const std::vector<CodeBounds>& unmatched, uint64_t a,
              AddressRole role) {
    // First pass, the strict reading: inCode treats a range as [low, high), endOfCode as (low,
    // high]. With 0x00-0x40 and 0x40-0x80, address 0x40 gives position 1 as code and position 0 as
    // an end. The first range in the list that holds the address wins.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto& r = ranges[i];
        if (role == AddressRole::inCode ? (r.low <= a && a < r.high) : (r.low < a && a <= r.high)) return int(i);
    }
    // Reached only when no range strictly holds the address. Unmatched code that starts there
    // (inCode) or ends there (endOfCode) now claims it, which has to be settled before the looser
    // pass below would hand the bound to a matched neighbour.
    for (const CodeBounds& code : unmatched) {
        if (code.low <= code.high && a == (role == AddressRole::inCode ? code.low : code.high)) return noRange;
    }
    // Last pass, the opposite bound: 0x10-0x20 also answers for 0x20 as code and for 0x10 as an
    // end. A range of one address such as 0x30-0x30 is found only here, since both half-open
    // readings of it are empty. The low <= high test keeps a reversed range like 0x50-0x40 from
    // answering at its bounds.
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        const auto& r = ranges[i];
        if (r.low <= r.high && a == (role == AddressRole::inCode ? r.high : r.low)) return int(i);
    }
    return noRange;
}

// One address with the position expected for each role, or noRange.
struct Query {
    uint64_t address;
    int inCode;
    int endOfCode;
};

struct IndexCase {
    const char* what;
    // List order is part of the case, because the expected positions refer to it and overlaps are
    // decided by it.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    std::vector<Query> queries;
    // Defaulted so that cases without unmatched code can leave it out.
    std::vector<std::pair<uint64_t, uint64_t>> unmatched = {};
};

// Printed by its description, not as the bytes of the struct.
void PrintTo(const IndexCase& c, std::ostream* out) { *out << c.what; }

class RangeIndexCases : public testing::TestWithParam<IndexCase> {};

TEST_P(RangeIndexCases, FindsTheRangeForEachRole) {
    const IndexCase& c = GetParam();
    const std::vector<SubprogramRange> ranges = makeRanges(c.ranges);
    // One index answers all queries of a case, in both roles, so a lookup must not depend on the
    // ones before it.
    const SubprogramRangeIndex index(ranges, makeCode(c.unmatched));
    for (const Query& q : c.queries) {
        EXPECT_EQ(positionOf(index, q.address, AddressRole::inCode), q.inCode) << c.what << " at " << q.address;
        EXPECT_EQ(positionOf(index, q.address, AddressRole::endOfCode), q.endOfCode) << c.what << " at " << q.address;
    }
}

// A query reads {address, inCode, endOfCode}. In the overlapping case, 0x20 as an end gives 1:
// 0x20-0x60 does not hold its own low in that role, while 0x10-0x80 does hold 0x20. In the
// top-of-space case high is the largest 64-bit value, so an implementation that computed high + 1
// would wrap to 0 and miss it.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeIndexCases,
    testing::Values(
        IndexCase{"no ranges", {}, {{0, noRange, noRange}, {100, noRange, noRange}}},
        // Apart from each other, both bounds belong to the range whatever
        // the role, and a gap belongs to none.
        IndexCase{"separate ranges",
                  {{0x10, 0x20}, {0x40, 0x50}},
                  {{0x0f, noRange, noRange},
                   {0x10, 0, 0},
                   {0x18, 0, 0},
                   {0x20, 0, 0},
                   {0x30, noRange, noRange},
                   {0x40, 1, 1},
                   {0x50, 1, 1},
                   {0x51, noRange, noRange}}},
        IndexCase{"abutting functions keep their own bounds",
                  {{0x00, 0x40}, {0x40, 0x80}},
                  {{0x00, 0, 0}, {0x3f, 0, 0}, {0x40, 1, 0}, {0x41, 1, 1}, {0x80, 1, 1}}},
        IndexCase{"abutting, listed the other way round",
                  {{0x40, 0x80}, {0x00, 0x40}},
                  {{0x40, 0, 1}, {0x20, 1, 1}}},
        IndexCase{"overlapping ranges: the first in the list wins",
                  {{0x20, 0x60}, {0x10, 0x80}},
                  {{0x10, 1, 1}, {0x20, 0, 1}, {0x40, 0, 0}, {0x60, 1, 0}, {0x70, 1, 1}}},
        IndexCase{"a range of one address", {{0x30, 0x30}}, {{0x30, 0, 0}, {0x2f, noRange, noRange}}},
        IndexCase{"a range whose low lies above its high contains nothing",
                  {{0x50, 0x40}},
                  {{0x40, noRange, noRange}, {0x48, noRange, noRange}, {0x50, noRange, noRange}}},
        IndexCase{"top of the address space",
                  {{0xFFFFFFFFFFFFFFF0ull, 0xFFFFFFFFFFFFFFFFull}},
                  {{0xFFFFFFFFFFFFFFFFull, 0, 0}, {0xFFFFFFFFFFFFFFEFull, noRange, noRange}}},
        // Unmatched code claims the bound it shares, and nothing else.
        IndexCase{"unmatched code right after a matched function",
                  {{0x00, 0x40}},
                  {{0x3f, 0, 0}, {0x40, noRange, 0}, {0x48, noRange, noRange}, {0x80, noRange, noRange}},
                  {{0x40, 0x80}}},
        IndexCase{"unmatched code right before a matched function",
                  {{0x40, 0x80}},
                  {{0x00, noRange, noRange}, {0x40, 0, noRange}, {0x41, 0, 0}},
                  {{0x00, 0x40}}},
        IndexCase{"unmatched code between two matched functions, and apart",
                  {{0x00, 0x40}, {0x80, 0xc0}, {0xd0, 0xe0}},
                  {{0x40, noRange, 0}, {0x80, 1, noRange}, {0xc0, 1, 1}, {0xd0, 2, 2}, {0xc8, noRange, noRange}},
                  {{0x40, 0x80}, {0xc4, 0xc8}}},
        IndexCase{"a matched function starting there still wins",
                  {{0x00, 0x40}, {0x40, 0x80}},
                  {{0x40, 1, 0}},
                  {{0x40, 0x40}}}),
    test_support::nameByWhat);

// Many small random layouts, with bounds drawn from a few values so that
// shared bounds, repeats and nesting are common.
TEST(SubprogramRangeIndex, AgreesWithTheRuleAndWithInclusiveBoundsWhereOnlyOneRangeHolds) {
    // The seed is fixed, so a trial number in a failure message leads back to the same layout on
    // the next run with the same standard library.
    std::mt19937 random(12345);
    std::uniform_int_distribution<uint64_t> bound(0, 12);
    std::uniform_int_distribution<int> count(0, 6);
    for (int trial = 0; trial < 3000; ++trial) {
        std::vector<std::pair<uint64_t, uint64_t>> bounds(static_cast<std::size_t>(count(random)));
        // Low and high are drawn independently, so reversed ranges and ranges of one address turn
        // up as well as ordinary ones.
        for (auto& [low, high] : bounds) {
            low = bound(random);
            high = bound(random);
        }
        // Halving gives 0 to 3 unmatched pieces. Draws of 0 and 1 both give none, which keeps the
        // check for layouts without unmatched code below well exercised.
        std::vector<std::pair<uint64_t, uint64_t>> unmatchedBounds(static_cast<std::size_t>(count(random) / 2));
        for (auto& [low, high] : unmatchedBounds) {
            low = bound(random);
            high = bound(random);
        }
        const std::vector<SubprogramRange> ranges = makeRanges(bounds);
        const std::vector<CodeBounds> unmatched = makeCode(unmatchedBounds);
        const SubprogramRangeIndex index(ranges, unmatched);
        // Bounds reach at most 12, so 13 is an address outside every range in each trial.
        for (uint64_t a = 0; a <= 13; ++a) {
            int holding = 0;
            int firstHolding = noRange;
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                // The increment runs only when the range holds the address with both bounds
                // included, and its old value is 0 just for the first such range. So holding
                // counts them all while firstHolding keeps the earliest.
                if (ranges[i].low <= a && a <= ranges[i].high && holding++ == 0) firstHolding = int(i);
            }
            for (AddressRole role : {AddressRole::inCode, AddressRole::endOfCode}) {
                const int found = positionOf(index, a, role);
                ASSERT_EQ(found, reference(ranges, unmatched, a, role)) << "trial " << trial << " address " << a;
                // With at most one holder and no unmatched code, the role cannot matter: a lone
                // 3-7 answers for 7 as code through the last pass of the rule and as an end
                // through the first. This checks the index without relying on reference().
                if (holding <= 1 && unmatched.empty()) {
                    ASSERT_EQ(found, firstHolding) << "trial " << trial << " address " << a;
                }
            }
        }
    }
}

}  // namespace
