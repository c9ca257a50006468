// Rewriting variable locations into finalizer registers and memory over
// native ranges, with each location builder, on models built in code.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/location_rewriter.h"
#include "dwarf_input/top_level_variables.h"
#include "finalizer/function_record.h"
#include "support/case_name.h"
#include "support/model_builder.h"

namespace {

using dwarf_info::Die;
using dwarf_info::LocationList;
using dwarf_info::LocationListEntry;
using dwarf_info::LocationOp;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::RegisterMap;
using finalizer_debug_info::VarLocation;
using test_support::address;
using test_support::entry;
using test_support::expression;
using test_support::location;
using test_support::ModelBuilder;
using test_support::name;
using test_support::op;
using test_support::reference;
using test_support::segment;

VarLocation inRegister(uint16_t reg, uint16_t subReg = 0) {
    VarLocation where;
    where.varKind = 2;
    where.storageKind = 2;
    where.reg = reg;
    where.subReg = subReg;
    return where;
}

VarLocation inMemory(uint32_t offset) {
    VarLocation where;
    where.storageKind = 3;
    where.memoryOffset = offset;
    where.highBitClear = 1;
    where.isMemory = 1;
    return where;
}

struct RegisterEntry {
    const char* variable;
    uint64_t start;
    uint64_t end;
    VarLocation where;
};

// A variable inside a subprogram of a unit at `unitLow`, rewritten against
// a record whose index map places front-end positions 0..30 at native
// offsets 0x0..0xf0, 8 bytes per position (with gaps).
class LocationRewrite : public testing::Test {
protected:
    explicit LocationRewrite(uint32_t producer = dwarf_info::producerVardo) : model(producer) {
        record.indexMap = {{0, 0x0},   {9, 0x48},   {10, 0x50}, {11, 0x58},
                           {19, 0x98}, {20, 0xa0}, {29, 0xe8}, {30, 0xf0}};
        // Translation of addresses uses another map; ranges never do.
        record.offsetMap = {{0, 0x1000}};
        record.activeMap = finalizer_debug_info::ActiveMap::offsetMap;
        model.root().attributes = {address(DW_AT_low_pc, 0)};
        subprogram = &model.add(model.root(), DW_TAG_subprogram);
        variable = &model.add(*subprogram, DW_TAG_variable);
    }

    void registers(const std::vector<RegisterEntry>& entries) {
        for (const RegisterEntry& e : entries) {
            RegisterMap::Entry added;
            added.prefix = e.variable[0];
            added.start = e.start;
            added.end = e.end;
            added.location = e.where;
            record.registerMap.append(e.variable, added);
        }
    }

    LocationList rewrite() {
        dwarf_info::rewriteLocation(*variable, record);
        return variable->findAttribute(DW_AT_location)->locationList;
    }

    ModelBuilder model;
    FunctionRecord record{"k", 0, 31};
    Die* subprogram = nullptr;
    Die* variable = nullptr;
};

struct RegisterCase {
    const char* what;
    LocationList input;
    std::vector<RegisterEntry> registers;
    LocationList expected;
};

// Printed by its description, not as the bytes of the struct.
void PrintTo(const RegisterCase& c, std::ostream* out) { *out << c.what; }

class RegisterLocations : public LocationRewrite, public testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterLocations, FollowTheRegisterMap) {
    const RegisterCase& c = GetParam();
    registers(c.registers);
    variable->attributes = {name("v"), location(c.input)};
    EXPECT_EQ(rewrite(), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterLocations,
    testing::Values(
        RegisterCase{"two ranges in two registers; nothing in between",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 10, inRegister(7)}, {"V5", 20, 30, inRegister(9)}},
                     {entry({op(DW_OP_reg5, 7)}, 0x0, 0x50), entry({op(DW_OP_reg5, 9)}, 0xa0, 0xf0)}},
        RegisterCase{"the same register 8 past the end: one entry",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 10, inRegister(7)}, {"V5", 11, 20, inRegister(7)}},
                     {entry({op(DW_OP_reg5, 7)}, 0x0, 0xa0)}},
        RegisterCase{"the same register right at the end: two entries",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 10, inRegister(7)}, {"V5", 10, 20, inRegister(7)}},
                     {entry({op(DW_OP_reg5, 7)}, 0x0, 0x50), entry({op(DW_OP_reg5, 7)}, 0x50, 0xa0)}},
        RegisterCase{"no register-map entries: no location at all",
                     {expression({op(DW_OP_reg5)})},
                     {{"V6", 0, 0, inRegister(7)}},
                     {}},
        RegisterCase{"an entry without range holds everywhere; "
                     "a base register's offset is replaced by the register number",
                     {expression({op(DW_OP_breg5, 16), op(DW_OP_deref)})},
                     {{"V5", 0, 0, inRegister(7)}},
                     {expression({op(DW_OP_breg5, 7), op(DW_OP_deref)})}},
        RegisterCase{"DW_OP_regx names its register in operand 1",
                     {expression({op(DW_OP_regx, 74745)})},
                     {},  // T1 of the built-in entries, register 10243
                     {expression({op(DW_OP_regx, 10243)})}},
        RegisterCase{"a sub-register adds a bit piece",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 0, inRegister(7, 2)}},
                     {expression({op(DW_OP_reg5, 7), op(DW_OP_bit_piece, 240, 16)})}},
        RegisterCase{"spilled to memory over [4, 8)",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 4, 8, inMemory(0x10)}},
                     {entry({op(DW_OP_const8u, 0x09FF000000000010ull), op(DW_OP_deref)}, 0x48, 0x50)}},
        RegisterCase{"no register named and no segment: nothing to build from",
                     {expression({op(DW_OP_fbreg, 8)})},
                     {},
                     {}},
        RegisterCase{"several entries read without ranges: the last holds everywhere",
                     {expression({op(DW_OP_reg5)}), expression({op(DW_OP_reg6)})},
                     {{"V5", 0, 10, inRegister(7)}, {"V6", 0, 0, inRegister(8)}},
                     // The first entry's register ranges still split the list.
                     {entry({op(DW_OP_reg6, 8)}, 0x0, 0x50), entry({op(DW_OP_reg6, 8)}, 0x50, 0x58)}},
        RegisterCase{"an entry without operations holds nothing", {expression({})}, {}, {}}),
    test_support::nameByWhat);

TEST_F(LocationRewrite, RangesAreRelativeToTheUnitAndTheRecordsBase) {
    record.baseOffset = 0x1000;
    model.root().attributes = {address(DW_AT_low_pc, 0x10)};
    registers({{"V5", 20, 30, inRegister(9)}});
    variable->attributes = {location({expression({op(DW_OP_reg5)})})};
    EXPECT_EQ(rewrite(), (LocationList{entry({op(DW_OP_reg5, 9)}, 0xa0 + 0xff0, 0xf0 + 0xff0)}));
}

TEST_F(LocationRewrite, RangesPastTheLastKeyOrRunningBackwards) {
    registers({{"V5", 30, 40, inRegister(9)}, {"V5", 40, 50, inRegister(8)}});
    variable->attributes = {location({expression({op(DW_OP_reg5)})})};
    const LocationList got = rewrite();
    ASSERT_EQ(got.size(), 2u);
    // [30, 40) ends past the last key: one instruction from its start.
    EXPECT_EQ(got[0], entry({op(DW_OP_reg5, 9)}, 0xf0, 0xf8));
    // [40, 50) lies past every key: all-ones stands in for the missing
    // value, and the end is again 8 further (wrapping around).
    EXPECT_EQ(got[1], entry({op(DW_OP_reg5, 8)}, 0xFFFFFFFFFFFFFFFFull, 7));

    // A map whose values run backwards gives one instruction as well.
    record.indexMap = {{0, 0x80}, {9, 0x10}};
    registers({{"V6", 0, 10, inRegister(9)}});
    variable->attributes = {location({expression({op(DW_OP_reg6)})})};
    EXPECT_EQ(rewrite(), (LocationList{entry({op(DW_OP_reg6, 9)}, 0x80, 0x88)}));
}

TEST_F(LocationRewrite, DieWithoutLocationIsLeftAloneAlsoWithASegment) {
    variable->attributes = {name("v"), segment({expression({op(DW_OP_regx, 74745)})})};
    dwarf_info::rewriteLocation(*variable, record);
    ASSERT_EQ(variable->attributes.size(), 2u);
    EXPECT_EQ(variable->attributes[1].segmentLocationList.size(), 1u);
}

TEST_F(LocationRewrite, OnlyTheLocationIsReplacedTheSegmentStays) {
    registers({{"V5", 0, 0, inRegister(7)}});
    const LocationList segmentList{expression({op(DW_OP_regx, 74745)})};
    variable->attributes = {location({expression({op(DW_OP_breg5, 4)})}), segment(segmentList)};
    rewrite();
    EXPECT_EQ(variable->findAttribute(DW_AT_segment)->segmentLocationList, segmentList);
}

// Segment T1 (register 74745) is finalizer register 10243: segment number
// 243 in the tag, and no second register operation.
TEST_F(LocationRewrite, SegmentedBuilderTagsOffsetAndAddress) {
    const uint64_t segmentT = 243ull << 48;
    registers({{"V5", 0, 0, inRegister(7, 2)}});
    variable->attributes = {location({expression({op(DW_OP_breg5, 0x20)})}),
                            segment({expression({op(DW_OP_regx, 74745)})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(0xe9, 7, 0x20 | segmentT | 0x0200000000000000ull, 2)})}));

    variable->attributes = {location({expression({op(DW_OP_addr, 0xFFFF00000000ABCDull), op(DW_OP_plus_uconst, 4)})}),
                            segment({expression({op(DW_OP_regx, 74745)})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(DW_OP_addr, 0xABCD | segmentT | 0x0400000000000000ull),
                                                   op(DW_OP_plus_uconst, 4)})}));

    // A segment in an ordinary register (V16: register 125, sub-register 4)
    // is read through a base-register operation after the value.
    variable->attributes = {location({expression({op(DW_OP_bregx, 5, 0x30)})}),
                            segment({expression({op(DW_OP_reg16)})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(0xe9, 7, 0x30 | 0x0200000000000000ull, 2),
                                                   op(DW_OP_bregx, 125, 4)})}));
}

TEST_F(LocationRewrite, SegmentedBuilderRefusesALocationWithoutOffset) {
    registers({{"V5", 0, 0, inRegister(7)}});
    variable->attributes = {location({expression({op(DW_OP_reg5)})}), segment({expression({op(DW_OP_regx, 74745)})})};
    try {
        rewrite();
        FAIL() << "expected BadDwarf";
    } catch (const dwarf_info::BadDwarf& e) {
        EXPECT_STREQ(e.what(), "Trying to get offset from invalid operation");
    }
}

TEST_F(LocationRewrite, SegmentWithoutRegisterEntriesSkipsTheInterval) {
    registers({{"V5", 0, 0, inRegister(7)}});
    variable->attributes = {location({expression({op(DW_OP_breg5, 0)})}),
                            segment({expression({op(DW_OP_regx, 74800)})})};
    EXPECT_EQ(rewrite(), LocationList{});
    // A segment list of one entry without operations counts as no segment.
    variable->attributes = {location({expression({op(DW_OP_breg5, 0)})}), segment({expression({})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(DW_OP_breg5, 7)})}));
}

TEST_F(LocationRewrite, PointerBuilderJoinsValueAndSegmentRegisters) {
    Die& pointer = model.add(model.root(), DW_TAG_pointer_type);
    registers({{"V5", 0, 0, inRegister(7, 1)}});
    variable->attributes = {location({expression({op(DW_OP_reg5)})}), segment({expression({op(DW_OP_regx, 74745)})}),
                            reference(DW_AT_type, pointer)};
    const LocationList expected{expression({
        op(DW_OP_regx, 7), op(DW_OP_bit_piece, 32, 8), op(DW_OP_lit0), op(DW_OP_stack_value), op(DW_OP_bit_piece, 16),
        op(DW_OP_regx, 10243), op(DW_OP_bit_piece, 8, 0), op(DW_OP_lit2),  // a "T" segment
        op(DW_OP_stack_value), op(DW_OP_bit_piece, 8)})};
    EXPECT_EQ(rewrite(), expected);

    // Found through the abstract origin as well, here a reference type.
    Die& reference = model.add(model.root(), DW_TAG_reference_type);
    Die& origin = model.add(*subprogram, DW_TAG_variable);
    origin.attributes = {test_support::reference(DW_AT_type, reference)};
    variable->attributes = {location({expression({op(DW_OP_reg5)})}), segment({expression({op(DW_OP_regx, 74745)})}),
                            test_support::reference(DW_AT_abstract_origin, origin)};
    EXPECT_EQ(rewrite(), expected);
}

class ClangLocationRewrite : public LocationRewrite {
protected:
    ClangLocationRewrite() : LocationRewrite(dwarf_info::producerClang) {}
};

TEST_F(ClangLocationRewrite, SegmentRegisterIsNeverLookedUp) {
    Die& pointer = model.add(model.root(), DW_TAG_pointer_type);
    // T56 (register 74800) has no entries; a Vardo C unit would drop the
    // variable, clang's segment is taken as it is.
    variable->attributes = {location({expression({op(DW_OP_addr, 0x40)})}),
                            segment({expression({op(DW_OP_regx, 74800)})}), reference(DW_AT_type, pointer)};
    EXPECT_EQ(rewrite(), (LocationList{expression({
                             op(DW_OP_const4u, 0x40), op(DW_OP_stack_value), op(DW_OP_bit_piece, 32), op(DW_OP_lit0),
                             op(DW_OP_stack_value), op(DW_OP_bit_piece, 16), op(DW_OP_const2u, 56),
                             op(DW_OP_stack_value), op(DW_OP_bit_piece, 8), op(DW_OP_lit2), op(DW_OP_stack_value),
                             op(DW_OP_bit_piece, 8)})}));
    // A constant segment serves as well; a segment register outside the
    // "T" range does not.
    variable->attributes = {location({expression({op(DW_OP_addr, 0x40)})}),
                            segment({expression({op(DW_OP_const1u, 3)})}), reference(DW_AT_type, pointer)};
    EXPECT_EQ(rewrite().at(0).ops.at(6), op(DW_OP_const2u, 3));
    variable->attributes = {location({expression({op(DW_OP_addr, 0x40)})}),
                            segment({expression({op(DW_OP_regx, 73728)})}), reference(DW_AT_type, pointer)};
    EXPECT_EQ(rewrite(), LocationList{});
}

TEST_F(ClangLocationRewrite, SamplerAddressCarriesItsSegment) {
    Die& sampler = model.add(model.root(), DW_TAG_base_type);
    sampler.attributes = {name("opencl_sampler_t")};
    variable->attributes = {location({expression({op(DW_OP_addr, 0xAA0000001234ull)})}),
                            segment({expression({op(DW_OP_regx, 73728 + 5)})}), reference(DW_AT_type, sampler)};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(DW_OP_addr, (5ull << 48) | 0xAA0000001234ull |
                                                                          0x0100000000000000ull)})}));
    // Only a single DW_OP_addr can be a sampler's location.
    variable->attributes[0] = location({expression({op(DW_OP_addr, 0x1234), op(DW_OP_deref)})});
    EXPECT_EQ(rewrite(), LocationList{});
    // A base type of another name goes to the segmented builder, which
    // needs the segment register clang does not look up.
    sampler.attributes = {name("opencl_sampler")};
    variable->attributes[0] = location({expression({op(DW_OP_addr, 0x1234)})});
    EXPECT_EQ(rewrite(), LocationList{});
}

TEST_F(LocationRewrite, SubtreeRewritesDescendantsButNotTheDieItself) {
    registers({{"V5", 0, 0, inRegister(7)}});
    const LocationList input{expression({op(DW_OP_reg5)})};
    const LocationList rewritten{expression({op(DW_OP_reg5, 7)})};
    subprogram->attributes = {location(input)};
    variable->attributes = {location(input)};
    Die& block = model.add(*subprogram, DW_TAG_lexical_block);
    block.attributes = {location(input)};
    Die& nested = model.add(block, DW_TAG_variable);
    nested.attributes = {location(input)};

    dwarf_info::rewriteSubtreeLocations(*subprogram, record);
    EXPECT_EQ(subprogram->attributes[0].locationList, input);
    EXPECT_EQ(variable->attributes[0].locationList, rewritten);
    EXPECT_EQ(block.attributes[0].locationList, rewritten);
    EXPECT_EQ(nested.attributes[0].locationList, rewritten);
}

TEST(TopLevelVariables, RewrittenAgainstTheDummyRecord) {
    ModelBuilder model;
    const LocationList input{expression({op(DW_OP_reg16)})};
    Die& global = model.add(model.root(), DW_TAG_variable);
    global.attributes = {location(input)};
    Die& member = model.add(global, DW_TAG_variable);  // not a direct child of the root
    member.attributes = {location(input)};
    Die& function = model.add(model.root(), DW_TAG_subprogram);
    function.attributes = {location(input)};

    dwarf_info::rewriteTopLevelVariables(model.root(), 31);
    // The dummy record knows only the built-in entries: V16 is register 125,
    // sub-register 4.
    EXPECT_EQ(global.attributes[0].locationList,
              (LocationList{expression({op(DW_OP_reg16, 125), op(DW_OP_bit_piece, 224, 32)})}));
    EXPECT_EQ(member.attributes[0].locationList, input);
    EXPECT_EQ(function.attributes[0].locationList, input);

    const FunctionRecord dummy = dwarf_info::makeDummyRecord(30);
    EXPECT_EQ(dummy.name, "dummy");
    EXPECT_EQ(dummy.baseOffset, 0u);
    EXPECT_EQ(dummy.registerMapVersion, 30u);
    EXPECT_EQ(dummy.activeMap, finalizer_debug_info::ActiveMap::none);
}

}  // namespace
