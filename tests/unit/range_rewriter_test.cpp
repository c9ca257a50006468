// DW_AT_ranges in native terms: the pairs of lexical blocks and inlined
// subroutines go through their subprogram's record and stay inside its
// native code; the unit's list covers its matched subprograms.
#include <gtest/gtest.h>

#include <dwarf.h>

#include "support/dwarf_fixture.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::Die;

// Identity-like maps (position p at 2p) over the whole of each function.
void addRecords(finalizer_debug_info::FunctionRecordList& records) {
    // "scale" sits at 0x1000 and "accumulate" at 0x2000. The last position, 0x400, maps to 0x800,
    // short of the 0x1000 step, so the two native ranges never meet and a pair taken through the
    // wrong record would fall outside its subprogram's bounds.
    uint64_t base = 0x1000;
    for (const char* name : {"scale", "accumulate"}) {
        records.emplace_back(name, base, 31);
        for (uint32_t position = 0; position <= 0x400; position += 1) {
            // Both maps get the same values, so the result does not depend on which of them the
            // translation consults.
            records.back().indexMap.emplace(position, 2 * position);
            records.back().offsetMap.emplace(position, 2 * position);
        }
        base += 0x1000;
    }
}

// Returns the DIE itself if it is a subprogram, and null when the parent chain ends without one.
// Lexical blocks and inlined subroutines carry other tags, so the walk passes through nested ones.
const Die* enclosingSubprogram(const Die* die) {
    while (die != nullptr && die->tag != DW_TAG_subprogram) die = die->parent;
    return die;
}

TEST(RangeRewriter, PairsOfAnOptimisedKernelLieInTheirSubprogramsNativeCode) {
    for (const char* name : {"accumulate_g2_O2.o", "accumulate_g4_O2.o"}) {
        SCOPED_TRACE(name);
        test_support::FixtureReader fixture(name);
        addRecords(fixture.records);
        ASSERT_EQ(fixture.readError(), "");
        int lists = 0;
        for (const auto& unit : fixture.reader.units) {
            for (const Die* die : unit->allDies) {
                const Attribute* ranges = die->findAttribute(DW_AT_ranges);
                if (ranges == nullptr || die == &unit->root) continue;
                const Die* subprogram = enclosingSubprogram(die);
                ASSERT_NE(subprogram, nullptr);
                const uint64_t low = test_support::attributeOf(*subprogram, DW_AT_low_pc).address;
                const uint64_t high = test_support::attributeOf(*subprogram, DW_AT_high_pc).address;
                ASSERT_FALSE(ranges->ranges().empty());
                for (const dwarf_info::RangeEntry& pair : ranges->ranges()) {
                    EXPECT_EQ(pair.kind, dwarf_info::RangeEntryKind::addressPair);
                    EXPECT_LT(pair.address1, pair.address2);
                    EXPECT_GE(pair.address1, low);
                    EXPECT_LE(pair.address2, high);
                }
                ++lists;
            }
        }
        EXPECT_GT(lists, 0) << "the fixture has scattered inlined code";
    }
}

TEST(RangeRewriter, AUnitWithoutMatchedFunctionsKeepsNoList) {
    test_support::FixtureReader fixture("accumulate_g2_O2.o");
    ASSERT_EQ(fixture.readError(), "");  // no records: nothing is native
    for (const auto& unit : fixture.reader.units) {
        // The root is in allDies too, so this also covers the unit's own list: the attribute must
        // be gone, not merely empty.
        for (const Die* die : unit->allDies) EXPECT_EQ(die->findAttribute(DW_AT_ranges), nullptr);
    }
}

}  // namespace
