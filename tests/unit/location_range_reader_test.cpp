// Location descriptions and range lists as the model keeps them, from
// .debug_loc and .debug_ranges and from DWARF 5's .debug_loclists and
// .debug_rnglists.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "support/dwarf_fixture.h"
#include "support/unrewritten_read.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::CompilationUnit;
using dwarf_info::LocationListEntry;
using dwarf_info::LocationOp;
using test_support::attributeOf;
using test_support::dieNamed;
using test_support::FixtureReader;
using test_support::readUnrewritten;

using Ops = std::vector<LocationOp>;

Ops opsOf(const CompilationUnit& unit, const LocationListEntry& entry) {
    const dwarf_info::LocationOps ops = unit.operations.find(entry.ops);
    return Ops(ops.begin(), ops.end());
}

class LocationsAndRanges : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(readUnrewritten(fixture), ""); }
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

using Bounds = std::vector<std::pair<uint64_t, uint64_t>>;

Bounds boundsOf(const dwarf_info::LocationList& list) {
    Bounds bounds;
    for (const LocationListEntry& entry : list) bounds.emplace_back(entry.lowPc, entry.highPc);
    return bounds;
}

TEST_F(LocationsAndRanges, ASingleExpressionIsOneEntry) {
    const Attribute& location = located("spilled", DW_AT_location);
    ASSERT_EQ(location.locationList().size(), 1u);
    // DW_OP_bregx keeps its register in operand 1 and its offset in operand 2.
    EXPECT_EQ(opsOf(unit(), location.locationList()[0]),
              (Ops{{0x92, 33, static_cast<uint64_t>(-8), 0}, {0x06, 0, 0, 0}}));
    expectEverywhere(location.locationList());
    EXPECT_EQ(location.formClass, dwarf_info::classBlock);
    EXPECT_TRUE(location.block.present());
    EXPECT_TRUE(location.segmentLocationList().empty());

    const Attribute& frameBase = attributeOf(dieNamed(unit(), DW_TAG_subprogram, "located"), DW_AT_frame_base);
    ASSERT_EQ(frameBase.locationList().size(), 1u);
    EXPECT_EQ(opsOf(unit(), frameBase.locationList()[0]), (Ops{{0x56, 0, 0, 0}}));
}

TEST_F(LocationsAndRanges, ADebugLocListKeepsItsDescriptionsInOrder) {
    const Attribute& location = located("moving", DW_AT_location);
    EXPECT_EQ(location.formClass, dwarf_info::classLoclistptr);
    EXPECT_EQ(location.unsignedValue, 16u);
    ASSERT_EQ(location.locationList().size(), 3u);
    EXPECT_EQ(opsOf(unit(), location.locationList()[0]), (Ops{{0x55, 0, 0, 0}}));
    EXPECT_TRUE(location.locationList()[1].ops.empty());
    EXPECT_EQ(opsOf(unit(), location.locationList()[2]), (Ops{{0x76, static_cast<uint64_t>(-16), 0, 0}}));
    // Each keeps the code it holds over, as positions in "located", which
    // starts at 0.
    EXPECT_EQ(boundsOf(location.locationList()), (Bounds{{0x10, 0x20}, {0x20, 0x30}, {0x30, 0x40}}));
}

// Bounds are positions in the enclosing function (address - its low_pc),
// with the list's base address added first: the unit's low_pc, then what a
// base address selection names. A description over no code of the function
// gives no entry; one that starts before the function holds from its start.
// A global's bounds stay addresses.
TEST(LocationListReader, DescriptionsKeepTheirBoundsAsPositionsInTheirFunction) {
    FixtureReader fixture("location_bounds.o");
    ASSERT_EQ(readUnrewritten(fixture), "");
    const CompilationUnit& unit = *fixture.reader.units.at(0);
    const dwarf_info::LocationList& moving =
        attributeOf(dieNamed(unit, DW_TAG_variable, "moving"), DW_AT_location).locationList();
    ASSERT_EQ(moving.size(), 5u);
    EXPECT_EQ(boundsOf(moving), (Bounds{{0x0, 0x10}, {~0ull, ~0ull}, {0x10, 0x20}, {0x0, 0x8}, {0x20, 0x30}}));
    EXPECT_EQ(opsOf(unit, moving[0]), (Ops{{0x55, 0, 0, 0}}));
    EXPECT_TRUE(moving[1].ops.empty());  // the base address selection, over no code
    EXPECT_EQ(opsOf(unit, moving[2]), (Ops{{0x56, 0, 0, 0}}));
    EXPECT_EQ(opsOf(unit, moving[3]), (Ops{{0x58, 0, 0, 0}}));
    EXPECT_EQ(opsOf(unit, moving[4]), (Ops{{0x31, 1, 0, 0}, {0x9f, 0, 0, 0}}));  // libdwarf gives a literal its value

    EXPECT_EQ(boundsOf(attributeOf(dieNamed(unit, DW_TAG_variable, "split"), DW_AT_location).locationList()),
              (Bounds{{0x0, 0x8}, {0x20, 0x30}}));
    EXPECT_EQ(boundsOf(attributeOf(dieNamed(unit, DW_TAG_variable, "table"), DW_AT_location).locationList()),
              (Bounds{{0x140, 0x150}}));
}

TEST_F(LocationsAndRanges, ASegmentGoesToItsOwnList) {
    const Attribute& location = located("shared", DW_AT_location);
    const Attribute& segment = located("shared", DW_AT_segment);
    EXPECT_EQ(opsOf(unit(), location.locationList().at(0)), (Ops{{0x03, 0x2000, 0, 0}}));
    ASSERT_EQ(segment.segmentLocationList().size(), 1u);
    EXPECT_EQ(opsOf(unit(), segment.segmentLocationList()[0]), (Ops{{0x10, 3, 0, 0}}));
    EXPECT_TRUE(segment.locationList().empty());
}

TEST_F(LocationsAndRanges, RangeEntriesAreCopiedWithTheirTypes) {
    const dwarf_info::Die& block = *unit().allDies.at(4);
    ASSERT_EQ(block.tag, DW_TAG_lexical_block);
    const Attribute& ranges = attributeOf(block, DW_AT_ranges);
    EXPECT_EQ(ranges.unsignedValue, 16u);
    ASSERT_EQ(ranges.ranges().size(), 4u);
    using Kind = dwarf_info::RangeEntryKind;
    const std::vector<std::tuple<uint64_t, uint64_t, Kind>> expected = {{0x10, 0x18, Kind::addressPair},
                                                                        {~0ull, 0x1000, Kind::baseAddress},
                                                                        {0x4, 0x8, Kind::addressPair},
                                                                        {0, 0, Kind::endOfList}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(std::make_tuple(ranges.ranges()[i].address1, ranges.ranges()[i].address2, ranges.ranges()[i].kind),
                  expected[i])
            << "entry " << i;
    }
}

// clang at -O2: parameters and variables move between registers, so their
// locations are .debug_loc lists; in DWARF 4 a fixed location is an exprloc.
TEST(LocationListReader, ReadsClangLocationLists) {
    FixtureReader fixture("accumulate_g4_O2.o");
    ASSERT_EQ(readUnrewritten(fixture), "");
    const CompilationUnit& unit = *fixture.reader.units.at(0);
    const Attribute& out = attributeOf(dieNamed(unit, DW_TAG_formal_parameter, "out"), DW_AT_location);
    EXPECT_EQ(out.formClass, dwarf_info::classLoclistptr);
    ASSERT_GE(out.locationList().size(), 2u);
    EXPECT_EQ(opsOf(unit, out.locationList()[0]), (Ops{{0x55, 0, 0, 0}}));  // DW_OP_reg5, the first argument register
    // From the kernel's first position on, each description where the last
    // one ends, all inside the kernel.
    const dwarf_info::Die& kernel = *dieNamed(unit, DW_TAG_formal_parameter, "out").parent;
    const uint64_t size = attributeOf(kernel, DW_AT_high_pc).address - attributeOf(kernel, DW_AT_low_pc).address;
    EXPECT_EQ(out.locationList().front().lowPc, 0u);
    for (std::size_t i = 0; i < out.locationList().size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        EXPECT_LT(out.locationList()[i].lowPc, out.locationList()[i].highPc);
        EXPECT_LE(out.locationList()[i].highPc, size);
        if (i > 0) {
            EXPECT_EQ(out.locationList()[i].lowPc, out.locationList()[i - 1].highPc);
        }
    }

    const Attribute& weights = attributeOf(dieNamed(unit, DW_TAG_variable, "weights"), DW_AT_location);
    EXPECT_EQ(weights.formClass, dwarf_info::classExprloc);
    ASSERT_EQ(weights.locationList().size(), 1u);
    EXPECT_EQ(opsOf(unit, weights.locationList()[0]).at(0).atom, 0x03);  // DW_OP_addr
    // A program-scope variable is rewritten with the unit against the
    // "dummy" record: its DW_OP_addr names no register and it has no
    // segment, so nothing describes it in native terms.
    FixtureReader rewritten("accumulate_g4_O2.o");
    ASSERT_EQ(rewritten.readError(), "");
    EXPECT_TRUE(attributeOf(dieNamed(*rewritten.reader.units.at(0), DW_TAG_variable, "weights"), DW_AT_location)
                    .locationList().empty());

    // The inlined helper's code is scattered: its ranges end with the end
    // entry as read (the rewrite makes them native pairs).
    FixtureReader asRead("accumulate_g4_O2.o");
    ASSERT_EQ(readUnrewritten(asRead), "");
    for (const dwarf_info::Die* die : asRead.reader.units.at(0)->allDies) {
        if (die->tag != DW_TAG_inlined_subroutine) continue;
        const Attribute& ranges = attributeOf(*die, DW_AT_ranges);
        ASSERT_GE(ranges.ranges().size(), 2u);
        EXPECT_EQ(ranges.ranges().back().kind, dwarf_info::RangeEntryKind::endOfList);
        EXPECT_EQ(ranges.ranges().front().kind, dwarf_info::RangeEntryKind::addressPair);
        EXPECT_LT(ranges.ranges().front().address1, ranges.ranges().front().address2);
    }
}

// A member's offset is a location block in DWARF 2 (clang) and a plain
// constant from DWARF 3 on; the constant stays a constant and is never read
// as a location.
TEST(LocationListReader, MemberOffsetsStayConstants) {
    FixtureReader dwarf2("struct_member_g2_O0.o");
    ASSERT_EQ(readUnrewritten(dwarf2), "");
    const Attribute& block = attributeOf(dieNamed(*dwarf2.reader.units.at(0), DW_TAG_member, "y"),
                                         DW_AT_data_member_location);
    ASSERT_EQ(block.locationList().size(), 1u);
    EXPECT_EQ(opsOf(*dwarf2.reader.units.at(0), block.locationList()[0]), (Ops{{0x23, 4, 0, 0}}));  // DW_OP_plus_uconst 4

    struct Case {
        const char* fixture;
        const char* member;
        uint16_t form;
        uint64_t offset;
    };
    const Case cases[] = {
        {"struct_member_g4_O0.o", "y", DW_FORM_data1, 4},
        {"dwarf3_locations.o", "a", DW_FORM_data1, 0},
        {"dwarf3_locations.o", "b", DW_FORM_data4, 8},
        {"dwarf5_forms.o", "b", DW_FORM_udata, 4},  // implicit_const
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " member " + c.member);
        FixtureReader fixture(c.fixture);
        ASSERT_EQ(readUnrewritten(fixture), "");
        const Attribute& offset =
            attributeOf(dieNamed(*fixture.reader.units.at(0), DW_TAG_member, c.member), DW_AT_data_member_location);
        EXPECT_EQ(offset.form, c.form);
        EXPECT_EQ(offset.formClass, dwarf_info::classConstant);
        EXPECT_EQ(offset.unsignedValue, c.offset);
        EXPECT_TRUE(offset.locationList().empty());
    }
}

// In DWARF 2 and 3 a location attribute's data4 or data8 is an offset into
// .debug_loc.
TEST(LocationListReader, Dwarf3DataFormsOfLocationsAreLists) {
    FixtureReader fixture("dwarf3_locations.o");
    ASSERT_EQ(readUnrewritten(fixture), "");
    const CompilationUnit& unit = *fixture.reader.units.at(0);
    struct Case {
        const Attribute& attribute;
        uint64_t offset;
        std::vector<Ops> entries;
        Bounds bounds;
    };
    const Case cases[] = {
        {attributeOf(dieNamed(unit, DW_TAG_subprogram, "located"), DW_AT_frame_base),
         0,
         {Ops{{0x57, 0, 0, 0}}},
         {{0x0, 0x20}}},
        {attributeOf(dieNamed(unit, DW_TAG_variable, "word"), DW_AT_location),
         0x23,
         {Ops{{0x55, 0, 0, 0}}, Ops{{0x76, static_cast<uint64_t>(-16), 0, 0}}},
         {{0x0, 0x10}, {0x10, 0x20}}},
        {attributeOf(dieNamed(unit, DW_TAG_variable, "wide"), DW_AT_location),
         0x5a,
         {Ops{{0x53, 0, 0, 0}}},
         {{0x0, 0x20}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("list at " + std::to_string(c.offset));
        EXPECT_EQ(c.attribute.formClass, dwarf_info::classLoclistptr);
        EXPECT_EQ(c.attribute.unsignedValue, c.offset);
        ASSERT_EQ(c.attribute.locationList().size(), c.entries.size());
        for (std::size_t i = 0; i < c.entries.size(); ++i) EXPECT_EQ(opsOf(unit, c.attribute.locationList()[i]), c.entries[i]);
        EXPECT_EQ(boundsOf(c.attribute.locationList()), c.bounds);
    }
}

// DWARF 5 lists in .debug_loclists, named by index or by offset, read as
// .debug_loc lists do: one entry per description, the base address and end
// entries giving none, bounds as positions in the function; the default
// location comes first, valid everywhere, for the others to replace;
// indexed operations name what they index.
TEST(LocationListReader, ReadsDwarf5Lists) {
    FixtureReader fixture("dwarf5_forms.o");
    ASSERT_EQ(readUnrewritten(fixture), "");
    const CompilationUnit& unit = *fixture.reader.units.at(0);
    const Attribute& local = attributeOf(dieNamed(unit, DW_TAG_variable, "local"), DW_AT_location);
    ASSERT_EQ(local.locationList().size(), 2u);
    EXPECT_EQ(opsOf(unit, local.locationList()[0]), (Ops{{0x55, 0, 0, 0}}));
    EXPECT_EQ(opsOf(unit, local.locationList()[1]), (Ops{{0x76, static_cast<uint64_t>(-16), 0, 0}}));
    EXPECT_EQ(boundsOf(local.locationList()), (Bounds{{0x0, 0x10}, {0x10, 0x20}}));

    // In "second", from 0x20: an indexed start and length [0x20, 0x30), a
    // start and end [0x30, 0x40).
    const Attribute& moving = attributeOf(dieNamed(unit, DW_TAG_variable, "moving"), DW_AT_location);
    ASSERT_EQ(moving.locationList().size(), 3u);
    EXPECT_EQ(opsOf(unit, moving.locationList()[0]), (Ops{{0x92, 33, static_cast<uint64_t>(-8), 0}}));  // the default
    EXPECT_EQ(opsOf(unit, moving.locationList()[1]), (Ops{{0x53, 0, 0, 0}}));
    EXPECT_TRUE(moving.locationList()[2].ops.empty());
    EXPECT_EQ(boundsOf(moving.locationList()), (Bounds{{0, 0}, {0x0, 0x10}, {0x10, 0x20}}));

    // DW_OP_addrx 4 is DW_OP_addr of .debug_addr's fifth address.
    const Attribute& tile = attributeOf(dieNamed(unit, DW_TAG_variable, "tile"), DW_AT_location);
    EXPECT_EQ(tile.formClass, dwarf_info::classExprloc);
    ASSERT_EQ(tile.locationList().size(), 1u);
    EXPECT_EQ(opsOf(unit, tile.locationList()[0]), (Ops{{0x03, 0x28, 0, 0}, {0x06, 0, 0, 0}}));
}

// DWARF 5 range lists read as the .debug_ranges lists of the same ranges:
// pairs relative to the base address in force, base address and end entries
// kept.
TEST(LocationListReader, ReadsDwarf5RangeLists) {
    FixtureReader fixture("dwarf5_forms.o");
    ASSERT_EQ(readUnrewritten(fixture), "");
    const CompilationUnit& unit = *fixture.reader.units.at(0);
    using Kind = dwarf_info::RangeEntryKind;
    using Entries = std::vector<std::tuple<uint64_t, uint64_t, Kind>>;
    auto entries = [](const Attribute& ranges) {
        Entries found;
        for (const auto& entry : ranges.ranges()) found.emplace_back(entry.address1, entry.address2, entry.kind);
        return found;
    };
    // Indexed: base address 0, then two offset pairs.
    EXPECT_EQ(entries(attributeOf(*dieNamed(unit, DW_TAG_subprogram, "first").children.at(1), DW_AT_ranges)),
              (Entries{{~0ull, 0x0, Kind::baseAddress},
                       {0x4, 0x8, Kind::addressPair},
                       {0xc, 0x10, Kind::addressPair},
                       {0, 0, Kind::endOfList}}));
    // By offset: an indexed start and length, a new base 0x20, an absolute
    // start and length [0x30, 0x38) that becomes relative to it, an offset pair.
    EXPECT_EQ(entries(attributeOf(*dieNamed(unit, DW_TAG_subprogram, "second").children.at(1), DW_AT_ranges)),
              (Entries{{0x20, 0x24, Kind::addressPair},
                       {~0ull, 0x20, Kind::baseAddress},
                       {0x10, 0x18, Kind::addressPair},
                       {0x1c, 0x1e, Kind::addressPair},
                       {0, 0, Kind::endOfList}}));
}

// clang's DWARF 4 and DWARF 5 builds of a kernel give its parameters the
// same location lists: the DWARF 5 lists of .debug_loclists and its
// DW_OP_entry_value read as DWARF 4's .debug_loc lists and
// DW_OP_GNU_entry_value, over the same positions.
TEST(LocationListReader, Dwarf4AndDwarf5ListsOfAParameterAreAlike) {
    FixtureReader dwarf4("accumulate_g4_O2.o");
    FixtureReader dwarf5("accumulate_g5_O2.o");
    ASSERT_EQ(readUnrewritten(dwarf4), "");
    ASSERT_EQ(readUnrewritten(dwarf5), "");
    for (const char* parameter : {"out", "in", "scratch", "n"}) {
        SCOPED_TRACE(parameter);
        const Attribute& expected =
            attributeOf(dieNamed(*dwarf4.reader.units.at(0), DW_TAG_formal_parameter, parameter), DW_AT_location);
        const Attribute& actual =
            attributeOf(dieNamed(*dwarf5.reader.units.at(0), DW_TAG_formal_parameter, parameter), DW_AT_location);
        EXPECT_EQ(actual.form, expected.form);
        EXPECT_EQ(actual.formClass, expected.formClass);
        ASSERT_EQ(actual.locationList().size(), expected.locationList().size());
        ASSERT_GE(expected.locationList().size(), 2u);
        EXPECT_EQ(boundsOf(actual.locationList()), boundsOf(expected.locationList()));
        for (std::size_t i = 0; i < expected.locationList().size(); ++i) {
            const Ops ops = opsOf(*dwarf4.reader.units.at(0), expected.locationList()[i]);
            const Ops actualOps = opsOf(*dwarf5.reader.units.at(0), actual.locationList()[i]);
            ASSERT_EQ(actualOps.size(), ops.size()) << "entry " << i;
            for (std::size_t j = 0; j < ops.size(); ++j) {
                // The entry value's expression is named by its length and
                // the address of its bytes, which differ between the files.
                EXPECT_EQ(actualOps[j].atom, ops[j].atom) << "entry " << i << " op " << j;
                EXPECT_EQ(actualOps[j].operand1, ops[j].operand1) << "entry " << i << " op " << j;
            }
        }
    }
}

}  // namespace
