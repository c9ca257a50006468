// Location descriptions and range lists as the model keeps them.
#include <gtest/gtest.h>

#include <dwarf.h>

#include "support/dwarf_fixture.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::CompilationUnit;
using dwarf_info::LocationListEntry;
using dwarf_info::LocationOp;
using test_support::attributeOf;
using test_support::dieNamed;
using test_support::FixtureReader;

using Ops = std::vector<LocationOp>;

class LocationsAndRanges : public testing::Test {
protected:
    // Read only: the rewrite turns range lists into native pairs.
    void SetUp() override { ASSERT_EQ(fixture.readOnlyError(), ""); }
    const CompilationUnit& unit() const { return *fixture.reader.units.at(0); }
    const Attribute& located(const char* variable, uint16_t code) const {
        return attributeOf(dieNamed(unit(), DW_TAG_variable, variable), code);
    }

    FixtureReader fixture{"locations_ranges.o"};
};

void expectEverywhere(const dwarf_info::LocationList& list) {
    for (const LocationListEntry& entry : list) {
        EXPECT_EQ(entry.lowPc, 0u);
        EXPECT_EQ(entry.highPc, 0u);
    }
}

TEST_F(LocationsAndRanges, ASingleExpressionIsOneEntry) {
    const Attribute& location = located("spilled", DW_AT_location);
    ASSERT_EQ(location.locationList.size(), 1u);
    // DW_OP_bregx keeps its register in operand 1 and its offset in operand 2.
    EXPECT_EQ(location.locationList[0].ops,
              (Ops{{0x92, 33, static_cast<uint64_t>(-8), 0}, {0x06, 0, 0, 0}}));
    expectEverywhere(location.locationList);
    EXPECT_EQ(location.formClass, dwarf_info::classBlock);
    EXPECT_NE(location.block, nullptr);
    EXPECT_TRUE(location.segmentLocationList.empty());

    const Attribute& frameBase = attributeOf(dieNamed(unit(), DW_TAG_subprogram, "located"), DW_AT_frame_base);
    ASSERT_EQ(frameBase.locationList.size(), 1u);
    EXPECT_EQ(frameBase.locationList[0].ops, (Ops{{0x56, 0, 0, 0}}));
}

TEST_F(LocationsAndRanges, ADebugLocListKeepsItsDescriptionsInOrder) {
    const Attribute& location = located("moving", DW_AT_location);
    EXPECT_EQ(location.formClass, dwarf_info::classLoclistptr);
    EXPECT_EQ(location.unsignedValue, 16u);
    ASSERT_EQ(location.locationList.size(), 3u);
    EXPECT_EQ(location.locationList[0].ops, (Ops{{0x55, 0, 0, 0}}));
    EXPECT_TRUE(location.locationList[1].ops.empty());
    EXPECT_EQ(location.locationList[2].ops, (Ops{{0x76, static_cast<uint64_t>(-16), 0, 0}}));
    expectEverywhere(location.locationList);
}

TEST_F(LocationsAndRanges, ASegmentGoesToItsOwnList) {
    const Attribute& location = located("shared", DW_AT_location);
    const Attribute& segment = located("shared", DW_AT_segment);
    EXPECT_EQ(location.locationList.at(0).ops, (Ops{{0x03, 0x2000, 0, 0}}));
    ASSERT_EQ(segment.segmentLocationList.size(), 1u);
    EXPECT_EQ(segment.segmentLocationList[0].ops, (Ops{{0x10, 3, 0, 0}}));
    EXPECT_TRUE(segment.locationList.empty());
}

TEST_F(LocationsAndRanges, RangeEntriesAreCopiedWithTheirTypes) {
    const dwarf_info::Die& block = *unit().allDies.at(4);
    ASSERT_EQ(block.tag, DW_TAG_lexical_block);
    const Attribute& ranges = attributeOf(block, DW_AT_ranges);
    EXPECT_EQ(ranges.unsignedValue, 16u);
    ASSERT_EQ(ranges.ranges.size(), 4u);
    using Kind = dwarf_info::RangeEntryKind;
    const std::vector<std::tuple<uint64_t, uint64_t, Kind>> expected = {{0x10, 0x18, Kind::addressPair},
                                                                        {~0ull, 0x1000, Kind::baseAddress},
                                                                        {0x4, 0x8, Kind::addressPair},
                                                                        {0, 0, Kind::endOfList}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::make_tuple(ranges.ranges[i].address1, ranges.ranges[i].address2, ranges.ranges[i].kind),
                  expected[i])
            << "entry " << i;
    }
}

// clang at -O2: parameters and variables move between registers, so their
// locations are .debug_loc lists; in DWARF 4 a fixed location is an exprloc.
TEST(LocationListReader, ReadsClangLocationLists) {
    FixtureReader fixture("accumulate_g4_O2.o");
    ASSERT_EQ(fixture.readError(), "");
    const CompilationUnit& unit = *fixture.reader.units.at(0);
    const Attribute& out = attributeOf(dieNamed(unit, DW_TAG_formal_parameter, "out"), DW_AT_location);
    EXPECT_EQ(out.formClass, dwarf_info::classLoclistptr);
    ASSERT_GE(out.locationList.size(), 2u);
    EXPECT_EQ(out.locationList[0].ops, (Ops{{0x55, 0, 0, 0}}));  // DW_OP_reg5, the first argument register
    expectEverywhere(out.locationList);

    // A program-scope variable is rewritten with the unit against the
    // "dummy" record: its DW_OP_addr names no register and it has no
    // segment, so nothing describes it in native terms.
    const Attribute& weights = attributeOf(dieNamed(unit, DW_TAG_variable, "weights"), DW_AT_location);
    EXPECT_EQ(weights.formClass, dwarf_info::classExprloc);
    EXPECT_TRUE(weights.locationList.empty());

    // The inlined helper's code is scattered: its ranges end with the end
    // entry as read (the rewrite makes them native pairs).
    FixtureReader asRead("accumulate_g4_O2.o");
    ASSERT_EQ(asRead.readOnlyError(), "");
    for (const dwarf_info::Die* die : asRead.reader.units.at(0)->allDies) {
        if (die->tag != DW_TAG_inlined_subroutine) continue;
        const Attribute& ranges = attributeOf(*die, DW_AT_ranges);
        ASSERT_GE(ranges.ranges.size(), 2u);
        EXPECT_EQ(ranges.ranges.back().kind, dwarf_info::RangeEntryKind::endOfList);
        EXPECT_EQ(ranges.ranges.front().kind, dwarf_info::RangeEntryKind::addressPair);
        EXPECT_LT(ranges.ranges.front().address1, ranges.ranges.front().address2);
    }
}

// A data member offset is a location block in DWARF 2 and a plain constant
// in DWARF 4, which the location list reader refuses.
TEST(LocationListReader, DataMemberLocationMustBeALocation) {
    FixtureReader dwarf2("struct_member_g2_O0.o");
    ASSERT_EQ(dwarf2.readError(), "");
    const Attribute& member = attributeOf(dieNamed(*dwarf2.reader.units.at(0), DW_TAG_member, "y"),
                                          DW_AT_data_member_location);
    ASSERT_EQ(member.locationList.size(), 1u);
    EXPECT_EQ(member.locationList[0].ops, (Ops{{0x23, 4, 0, 0}}));  // DW_OP_plus_uconst 4

    FixtureReader dwarf4("struct_member_g4_O0.o");
    EXPECT_EQ(dwarf4.readError().rfind("Unhandled error.: ", 0), 0u);
}

}  // namespace
