// Stripping subprograms without a function and building the code ranges of
// matched ones.
#include <gtest/gtest.h>

#include <vector>

#include <dwarf.h>

#include "finalizer/function_record.h"
#include "rewrite/subprogram_ranges.h"
#include "support/model_builder.h"

namespace {

using dwarf_info::Die;
using dwarf_info::SubprogramMatch;
using dwarf_info::SubprogramRange;
using finalizer_debug_info::emptyFunctionRecord;
using finalizer_debug_info::FunctionRecord;
using test_support::address;
using test_support::ModelBuilder;
using test_support::name;
using test_support::text;

// Keeps order and repeats, so the comparisons below also notice a reordered attribute or a
// duplicate left behind.
std::vector<uint16_t> codes(const Die& die) {
    std::vector<uint16_t> out;
    for (const auto& attribute : die.attributes) out.push_back(attribute.code);
    return out;
}

// What an unmatched function's subtree holds at clang -O2, beside a matched
// and an enclosing (empty-record) function with the same subtree: only the
// unmatched one loses its code, everywhere below it, and keeps the rest.
TEST(StripAndBuildRanges, UnmatchedSubtreeLosesEveryCodeAddress) {
    ModelBuilder model;
    dwarf_info::Attribute lengthHigh = address(DW_AT_high_pc, 0);  // DWARF 4 keeps a length when low_pc is missing
    // Built as an address, then turned into a constant, which DWARF reads as an offset from
    // low_pc: 0x20 from 0x20 ends at 0x40. Stripping that removed only address-class values would
    // leave this attribute behind.
    lengthHigh.form = lengthHigh.directForm = DW_FORM_data4;
    lengthHigh.formClass = dwarf_info::classConstant;
    lengthHigh.unsignedValue = 0x20;
    // Another code reference that is not an address itself: the attribute carries a list with the
    // one pair 0x24-0x28.
    dwarf_info::Attribute ranges;
    ranges.code = DW_AT_ranges;
    ranges.form = ranges.directForm = DW_FORM_sec_offset;
    ranges.formClass = dwarf_info::classRangelistptr;
    ranges.ranges() = {{0x24, 0x28, dwarf_info::RangeEntryKind::addressPair}};
    // Two entries: a register location bound to 0x20-0x30, and an expression without bounds. Only
    // the first depends on front-end code.
    dwarf_info::Attribute located = test_support::location(
        model.unit(), {test_support::entry({test_support::op(DW_OP_reg5)}, 0x20, 0x30),
         test_support::expression({test_support::op(DW_OP_fbreg, 8)})});

    // The pointers lead into the model's tree, so the model has to outlive them and adding further
    // DIEs must not move these.
    struct Subtree {
        Die* subprogram;
        Die* block;
        Die* inlined;
        Die* label;
        Die* variable;
    };
    // The label lies three levels below the subprogram, so stripping that stopped at direct
    // children would fail. Each level also mixes in different code attributes: plain bounds, a
    // range list with an entry address, a lone low_pc and a location list.
    auto subtree = [&](const char* subprogramName) {
        Subtree t{};
        t.subprogram = &model.add(model.root(), DW_TAG_subprogram);
        t.subprogram->attributes = {address(DW_AT_low_pc, 0x20), model.name(subprogramName), lengthHigh};
        t.block = &model.add(*t.subprogram, DW_TAG_lexical_block);
        t.block->attributes = {address(DW_AT_low_pc, 0x22), address(DW_AT_high_pc, 0x30)};
        t.inlined = &model.add(*t.block, DW_TAG_inlined_subroutine);
        t.inlined->attributes = {ranges, address(DW_AT_entry_pc, 0x24), model.text(DW_AT_call_file, "k.cl")};
        t.label = &model.add(*t.inlined, DW_TAG_label);
        t.label->attributes = {model.name("again"), address(DW_AT_low_pc, 0x26)};
        t.variable = &model.add(*t.block, DW_TAG_variable);
        t.variable->attributes = {model.name("x"), located};
        return t;
    };
    const Subtree unmatched = subtree("unmatched");
    const Subtree matched = subtree("matched");
    const Subtree enclosing = subtree("enclosing");
    const FunctionRecord record("matched", 0x100, 31);
    // A null record marks a subprogram as unmatched. The address of emptyFunctionRecord is a
    // different case, a function whose code stays as it is.
    std::vector<SubprogramMatch> matches{
        {unmatched.subprogram, nullptr}, {matched.subprogram, &record}, {enclosing.subprogram, &emptyFunctionRecord}};
    // The returned ranges are ignored here, as this test looks only at what is left on the DIEs.
    dwarf_info::stripAndBuildRanges(matches);

    EXPECT_EQ(codes(*unmatched.subprogram), std::vector<uint16_t>{DW_AT_name});
    // Bounds were all the block had. The DIE itself stays in the tree, since its children still
    // hang from it.
    EXPECT_TRUE(codes(*unmatched.block).empty());
    EXPECT_EQ(codes(*unmatched.inlined), std::vector<uint16_t>{DW_AT_call_file});
    EXPECT_EQ(codes(*unmatched.label), std::vector<uint16_t>{DW_AT_name});
    // The part of the list bound to front-end code goes; a location valid
    // everywhere names no code and stays.
    const dwarf_info::LocationList& left = unmatched.variable->findAttribute(DW_AT_location)->locationList();
    // Fatal on failure, because the next check reads element 0.
    ASSERT_EQ(left.size(), 1u);
    // The size alone would also fit if the wrong entry had been dropped, so the survivor is
    // identified by its operation.
    EXPECT_EQ(test_support::planned(model.unit().operations, left)[0].ops,
              std::vector<dwarf_info::LocationOp>{test_support::op(DW_OP_fbreg, 8)});

    // Both kinds of record leave the subtree's attributes in place and in their original order.
    for (const Subtree* kept : {&matched, &enclosing}) {
        EXPECT_EQ(codes(*kept->subprogram), (std::vector<uint16_t>{DW_AT_low_pc, DW_AT_name, DW_AT_high_pc}));
        EXPECT_EQ(codes(*kept->block), (std::vector<uint16_t>{DW_AT_low_pc, DW_AT_high_pc}));
        EXPECT_EQ(codes(*kept->inlined), (std::vector<uint16_t>{DW_AT_ranges, DW_AT_entry_pc, DW_AT_call_file}));
        EXPECT_EQ(codes(*kept->label), (std::vector<uint16_t>{DW_AT_name, DW_AT_low_pc}));
        EXPECT_EQ(kept->variable->findAttribute(DW_AT_location)->locationList().size(), 2u);
    }
}

TEST(StripAndBuildRanges, UnmatchedLoseTheirCodeEmptyRecordKeepsItMatchedGetRanges) {
    ModelBuilder model;
    // The reference return type has to be spelled out: a deduced one would return a copy, and the
    // test would then edit and inspect a DIE outside the model.
    auto subprogram = [&](const char* subprogramName) -> Die& {
        Die& die = model.add(model.root(), DW_TAG_subprogram);
        // DW_AT_high_pc appears twice on purpose. Stripping must remove both, and a range must
        // take the first, 0x40 rather than 0x50.
        die.attributes = {address(DW_AT_low_pc, 0x10), model.name(subprogramName), address(DW_AT_high_pc, 0x40),
                          address(DW_AT_high_pc, 0x50)};
        return die;
    };
    Die& stripped = subprogram("stripped");
    Die& kept = subprogram("kept");
    Die& matched = subprogram("matched");
    Die& lowOnly = subprogram("lowOnly");
    // Removes the two trailing high_pc attributes, leaving low_pc and the name.
    lowOnly.attributes.pop_back();
    lowOnly.attributes.pop_back();
    Die& lengthHigh = subprogram("lengthHigh");  // a high_pc left as a length
    // Index 2 is the first high_pc. The second still holds the address 0x50, yet the subprogram is
    // expected to give no range, so the search must not move on to a later attribute.
    lengthHigh.attributes[2].formClass = dwarf_info::classConstant;
    lengthHigh.attributes[2].form = DW_FORM_data4;
    const FunctionRecord record("matched", 0x100, 31);

    // Three matches share one record, so only the DIE tells which of them a range came from.
    std::vector<SubprogramMatch> matches{
        {&stripped, nullptr}, {&kept, &emptyFunctionRecord}, {&matched, &record}, {&lowOnly, &record},
        {&lengthHigh, &record}};
    const std::vector<SubprogramRange> ranges = dwarf_info::stripAndBuildRanges(matches);

    EXPECT_EQ(codes(stripped), std::vector<uint16_t>{DW_AT_name});
    EXPECT_EQ(codes(kept), (std::vector<uint16_t>{DW_AT_low_pc, DW_AT_name, DW_AT_high_pc, DW_AT_high_pc}));
    // The unmatched entry is removed from the caller's vector, taking it from five to four, and
    // the others close up in order: kept, matched, lowOnly, lengthHigh. A match without a range,
    // such as lowOnly, still stays in the list.
    ASSERT_EQ(matches.size(), 4u);
    EXPECT_EQ(matches[0].die, &kept);
    EXPECT_EQ(matches[2].die, &lowOnly);
    // Only one range: the empty record marks code that stays as it is, and a
    // subprogram without two address bounds has no range to speak of.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].die, &matched);
    EXPECT_EQ(ranges[0].record, &record);
    // The bounds are those on the DIE; the 0x100 given to the record does not enter into them.
    EXPECT_EQ(ranges[0].low, 0x10u);
    EXPECT_EQ(ranges[0].high, 0x40u);  // the first DW_AT_high_pc
}

}  // namespace
