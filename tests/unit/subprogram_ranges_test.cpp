// Stripping subprograms without a function and building the code ranges of
// matched ones.
#include <gtest/gtest.h>

#include <vector>

#include <dwarf.h>

#include "dwarf_input/subprogram_ranges.h"
#include "finalizer/function_record.h"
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

std::vector<uint16_t> codes(const Die& die) {
    std::vector<uint16_t> out;
    for (const auto& attribute : die.attributes) out.push_back(attribute.code);
    return out;
}

TEST(StripAndBuildRanges, UnmatchedLoseTheirCodeEmptyRecordKeepsItMatchedGetRanges) {
    ModelBuilder model;
    auto subprogram = [&](const char* subprogramName) -> Die& {
        Die& die = model.add(model.root(), DW_TAG_subprogram);
        die.attributes = {address(DW_AT_low_pc, 0x10), name(subprogramName), address(DW_AT_high_pc, 0x40),
                          address(DW_AT_high_pc, 0x50)};
        return die;
    };
    Die& stripped = subprogram("stripped");
    Die& kept = subprogram("kept");
    Die& matched = subprogram("matched");
    Die& lowOnly = subprogram("lowOnly");
    lowOnly.attributes.pop_back();
    lowOnly.attributes.pop_back();
    Die& lengthHigh = subprogram("lengthHigh");  // a high_pc left as a length
    lengthHigh.attributes[2].formClass = dwarf_info::classConstant;
    lengthHigh.attributes[2].form = DW_FORM_data4;
    const FunctionRecord record("matched", 0x100, 31);

    std::vector<SubprogramMatch> matches{
        {&stripped, nullptr}, {&kept, &emptyFunctionRecord}, {&matched, &record}, {&lowOnly, &record},
        {&lengthHigh, &record}};
    const std::vector<SubprogramRange> ranges = dwarf_info::stripAndBuildRanges(matches);

    EXPECT_EQ(codes(stripped), std::vector<uint16_t>{DW_AT_name});
    EXPECT_EQ(codes(kept), (std::vector<uint16_t>{DW_AT_low_pc, DW_AT_name, DW_AT_high_pc, DW_AT_high_pc}));
    ASSERT_EQ(matches.size(), 4u);
    EXPECT_EQ(matches[0].die, &kept);
    EXPECT_EQ(matches[2].die, &lowOnly);
    // Only one range: the empty record marks code that stays as it is, and a
    // subprogram without two address bounds has no range to speak of.
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].die, &matched);
    EXPECT_EQ(ranges[0].record, &record);
    EXPECT_EQ(ranges[0].low, 0x10u);
    EXPECT_EQ(ranges[0].high, 0x40u);  // the first DW_AT_high_pc
}

}  // namespace
