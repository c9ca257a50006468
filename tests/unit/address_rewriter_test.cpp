// Rewriting address attributes through the records of matched subprograms,
// on a unit of two functions that abut, and widening enclosing DIEs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <dwarf.h>

#include "finalizer/function_record.h"
#include "rewrite/address_rewriter.h"
#include "rewrite/subprogram_range_index.h"
#include "support/model_builder.h"

namespace {

using dwarf_info::Die;
using dwarf_info::SubprogramRange;
using finalizer_debug_info::ActiveMap;
using finalizer_debug_info::FunctionRecord;
using test_support::address;
using test_support::ModelBuilder;

// Makes one function's record. The map goes from offsets within the front end's function to
// offsets from base in the native code: with base 0x1000, the pair {0x20, 0x18} sends front-end
// offset 0x20 to 0x1018.
FunctionRecord record(uint64_t base, finalizer_debug_info::TranslationMap map) {
    return test_support::translatingRecord(base, std::move(map), finalizer_debug_info::ActiveMap::offsetMap);
}

// The DIE must have the attribute: findAttribute gives null for a code it lacks.
uint64_t addressOf(const Die& die, uint16_t code) { return die.findAttribute(code)->address; }

TEST(RewriteAddresses, TranslatesInsideRangesAndWidensEnclosingDies) {
    // f at 0 in the native code, g at 0x1000; in the front end g starts
    // where f ends.
    const FunctionRecord fRecord = record(0, {{0, 0}, {0x10, 0x20}, {0x20, 0x48}, {0x30, 0x60}, {0x40, 0x78}});
    // The keys are sparse on purpose. An address between two of them takes the value of the next
    // key up: the entry_pc 0x50 is offset 0x10 in g, goes on to key 0x20 and becomes 0x1000 + 0x18
    // = 0x1018.
    const FunctionRecord gRecord = record(0x1000, {{0, 0x8}, {0x20, 0x18}, {0x40, 0x30}});

    ModelBuilder model;
    auto bounds = [](Die& die, uint64_t low, uint64_t high) {
        die.attributes.push_back(address(DW_AT_low_pc, low));
        die.attributes.push_back(address(DW_AT_high_pc, high));
        return &die;
    };
    Die* root = bounds(model.root(), 0, 0x100);
    Die* f = bounds(model.add(*root, DW_TAG_subprogram), 0, 0x40);
    Die* fBlock = bounds(model.add(*f, DW_TAG_lexical_block), 0x20, 0x30);
    // Starts below its parent block, so that the block has to be widened downwards: the block's
    // own low translates to 0x48, but this child's becomes 0x20.
    Die* fInlined = bounds(model.add(*fBlock, DW_TAG_inlined_subroutine), 0x10, 0x20);
    Die* g = bounds(model.add(*root, DW_TAG_subprogram), 0x40, 0x80);
    g->attributes.push_back(address(DW_AT_entry_pc, 0x50));
    Die* gBlock = bounds(model.add(*g, DW_TAG_lexical_block), 0x40, 0x60);
    // Ends above its parent block, for widening upwards: the block's own high 0x60 is offset 0x20
    // and gives 0x1018, while 0x7c is offset 0x3c, goes on to key 0x40 and gives 0x1030.
    Die* gInlined = bounds(model.add(*gBlock, DW_TAG_inlined_subroutine), 0x44, 0x7c);
    Die* kept = bounds(model.add(*root, DW_TAG_subprogram), 0x90, 0xa0);  // no range: stays

    // Each range names its end before its start. The address 0x40 is both f's end and g's start,
    // so its translation depends on the DIE that holds it: 0x78 as f's high_pc, 0x1008 as g's
    // low_pc.
    const std::vector<SubprogramRange> ranges{{f, &fRecord, 0x40, 0}, {g, &gRecord, 0x80, 0x40}};
    dwarf_info::rewriteAddresses(model.allDies(), dwarf_info::SubprogramRangeIndex(ranges));

    struct Expected {
        const char* what;
        const Die* die;
        uint16_t code;
        uint64_t value;
    };
    const Expected expected[] = {
        {"root low: f's low, base 0", root, DW_AT_low_pc, 0},
        {"root high: outside, then widened to g's high", root, DW_AT_high_pc, 0x1030},
        {"f low: base 0 gives 0", f, DW_AT_low_pc, 0},
        {"f high: base + largest value", f, DW_AT_high_pc, 0x78},
        {"f block low: lowered to its child's", fBlock, DW_AT_low_pc, 0x20},
        {"f block high: translated 0x30", fBlock, DW_AT_high_pc, 0x60},
        {"f inlined low: translated 0x10", fInlined, DW_AT_low_pc, 0x20},
        {"f inlined high: translated 0x20", fInlined, DW_AT_high_pc, 0x48},
        {"g low: base + smallest value", g, DW_AT_low_pc, 0x1008},
        {"g high: base + largest value", g, DW_AT_high_pc, 0x1030},
        {"g entry: base + translated 0x10", g, DW_AT_entry_pc, 0x1018},
        {"g block low: g's, not f's end", gBlock, DW_AT_low_pc, 0x1008},
        {"g block high: raised to its child's", gBlock, DW_AT_high_pc, 0x1030},
        {"g inlined low: next key above 4", gInlined, DW_AT_low_pc, 0x1018},
        {"g inlined high: next key above 0x3c", gInlined, DW_AT_high_pc, 0x1030},
        {"outside every range: low", kept, DW_AT_low_pc, 0x90},
        {"outside every range: high", kept, DW_AT_high_pc, 0xa0},
    };
    for (const Expected& e : expected) EXPECT_EQ(addressOf(*e.die, e.code), e.value) << e.what;
}

TEST(RewriteAddresses, LeavesOtherFormsAndUnitsWithoutRangesAlone) {
    const FunctionRecord fRecord = record(0x200, {{0, 0}, {0x10, 0x10}});
    ModelBuilder model;
    Die& f = model.add(model.root(), DW_TAG_subprogram);
    dwarf_info::Attribute constantHigh;
    constantHigh.code = DW_AT_high_pc;
    constantHigh.form = DW_FORM_data4;
    constantHigh.formClass = dwarf_info::classConstant;
    // A DWARF 4 style high_pc, a length counted from low_pc. It holds wherever the function moves,
    // so the rewrite must not translate it.
    constantHigh.unsignedValue = 0x10;
    f.attributes = {address(DW_AT_low_pc, 0), constantHigh};

    // The same DIE goes through both passes, so this one must leave low_pc at 0 for the next to
    // start from.
    dwarf_info::rewriteAddresses(model.allDies(), dwarf_info::SubprogramRangeIndex({}));
    EXPECT_EQ(f.attributes[0].address, 0u);

    const std::vector<SubprogramRange> ranges{{&f, &fRecord, 0x10, 0}};
    dwarf_info::rewriteAddresses(model.allDies(), dwarf_info::SubprogramRangeIndex(ranges));
    // Offset 0 maps to 0, and the base 0x200 is added.
    EXPECT_EQ(f.attributes[0].address, 0x200u);
    EXPECT_EQ(f.attributes[1].unsignedValue, 0x10u);
    EXPECT_EQ(f.attributes[1].address, 0u);
}

}  // namespace
