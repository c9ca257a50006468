// Units of one kernel with different address sizes: each is written in its
// own, in every section that holds its addresses, and .debug_frame in the
// file's.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <memory>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/dwarf_writer.h"
#include "support/dwarf_oracles.h"
#include "support/merged_dwarf.h"
#include "support/model_builder.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::CompilationUnit;
using dwarf_info::Die;

// Beyond 32 bits: cut to four bytes it would read as 0x56789abc.
constexpr uint64_t farCode = 0x123456789abc;
constexpr uint64_t nearCode = 0x2000;
constexpr uint64_t codeSize = 0x40;

Attribute offsetValued(uint16_t code, uint32_t formClass) {
    Attribute attribute;
    attribute.code = code;
    attribute.form = attribute.directForm = DW_FORM_data4;
    attribute.formClass = formClass;
    return attribute;
}

Die& child(Die& parent, uint16_t tag) {
    Die& die = parent.unit->addChild(parent);
    die.tag = tag;
    return die;
}

// A rewritten unit with `addressSize` byte addresses and one function `name`
// at native `code`: its line rows, a variable with a location list, a
// lexical block with a range list; the function is tied to `record`. The
// root's low_pc is 0, the base its location lists are read from.
std::unique_ptr<CompilationUnit> unitAt(unsigned addressSize, const std::string& name, uint64_t code,
                                        const finalizer_debug_info::FunctionRecord& record) {
    using test_support::address;
    auto unit = std::make_unique<CompilationUnit>();
    unit->version = 2;
    unit->addressSize = static_cast<uint16_t>(addressSize);
    unit->offsetSize = 4;
    Die& root = unit->root;
    root.tag = DW_TAG_compile_unit;
    root.unit = unit.get();
    root.attributes = {test_support::text(*unit, DW_AT_producer, "clang version 14.0.6 (model)"),
                       test_support::name(*unit, name + ".cl"), offsetValued(DW_AT_stmt_list, dwarf_info::classLineptr),
                       address(DW_AT_low_pc, 0), address(DW_AT_high_pc, code + codeSize)};
    root.lineTable = std::make_unique<dwarf_info::LineTable>();
    root.lineTable->files = {name + ".cl"};
    for (uint64_t offset : {0x0, 0x10, 0x20, 0x40}) {
        dwarf_info::LineRow row;
        row.address = code + offset;
        row.fileNumber = 1;
        row.line = 1 + offset / 0x10;
        row.beginStatement = 1;
        row.endSequence = offset == codeSize;
        root.lineTable->rows.push_back(row);
    }

    Die& function = child(root, DW_TAG_subprogram);
    function.attributes = {test_support::name(*unit, name), address(DW_AT_low_pc, code),
                           address(DW_AT_high_pc, code + codeSize)};
    Die& variable = child(function, DW_TAG_variable);
    Attribute location = offsetValued(DW_AT_location, dwarf_info::classLoclistptr);
    location.locationList() = test_support::stored(*unit, {test_support::entry({test_support::op(DW_OP_reg5)}, code, code + 0x10),
                             test_support::entry({test_support::op(DW_OP_breg6, 0, 0)}, code + 0x20, code + 0x30)});
    variable.attributes = {test_support::name(*unit, "v"), location};
    Die& block = child(function, DW_TAG_lexical_block);
    Attribute ranges = offsetValued(DW_AT_ranges, dwarf_info::classRangelistptr);
    ranges.ranges() = {{code + 0x10, code + 0x18}, {code + 0x20, code + 0x28}};
    block.attributes = {ranges};

    unit->allDies = {&root, &function, &variable, &block};
    unit->matchedSubprograms.push_back({&function, &record});
    return unit;
}

TEST(UnitAddressSizes, EachUnitKeepsItsOwnAddressSizeInEverySection) {
    test_support::TempDir dir;
    const std::string merged = dir.file("mixed.elf");
    // A 64-bit input file, whose sections the output copies.
    dwarf_info::DwarfReader input(std::string(LINEMAP_FIXTURE_DIR) + "/accumulate_g2_O0.o");
    input.read();
    const finalizer_debug_info::FunctionRecordList records{{"far", farCode, 31}, {"near", nearCode, 31}};
    dwarf_output::DwarfWriter::UnitList units;
    units.push_back(unitAt(8, "far", farCode, records[0]));
    units.push_back(unitAt(4, "near", nearCode, records[1]));
    {
        dwarf_output::OutputElf output(merged, input.getElf());
        output.copyInput();
        dwarf_output::DwarfWriter writer(units, records, output);
        writer.writeDebugInfo();
        output.finish();
    }

    EXPECT_EQ(test_support::llvmVerifyComplains(merged), "");

    // Read back whole through libdwarf.
    test_support::MergedDwarf read(merged);
    const std::vector<test_support::NamedRange> functions = read.functions();
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(functions[0].name, "far");
    EXPECT_EQ(functions[0].low, farCode);
    EXPECT_EQ(functions[0].high, farCode + codeSize);
    EXPECT_EQ(functions[1].name, "near");
    EXPECT_EQ(functions[1].low, nearCode);
    const auto rows = read.lineRows();
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t u = 0; u < 2; ++u) {
        const uint64_t code = u == 0 ? farCode : nearCode;
        ASSERT_EQ(rows[u].size(), 4u) << u;
        EXPECT_EQ(rows[u].front(), std::make_pair(code, false)) << u;
        EXPECT_EQ(rows[u].back(), std::make_pair(code + codeSize, true)) << u;
    }

    // Every section, as another reader follows it from the units.
    const auto dump = test_support::runCommand("llvm-dwarfdump-14 --debug-info --debug-aranges --debug-frame '" +
                                               merged + "'");
    ASSERT_EQ(dump.status, 0) << dump.output;
    for (const char* text : {
             "version = 0x0002, abbr_offset = 0x0000, addr_size = 0x08",
             "version = 0x0002, abbr_offset = 0x002e, addr_size = 0x04",
             // .debug_loc
             "[0x0000123456789abc, 0x0000123456789acc): DW_OP_reg5",
             "[0x00002000, 0x00002010): DW_OP_reg5",
             // .debug_ranges
             "[0x0000123456789acc, 0x0000123456789ad4)",
             "[0x00002010, 0x00002018)",
             // .debug_aranges
             "cu_offset = 0x00000000, addr_size = 0x08",
             "cu_offset = 0x00000051, addr_size = 0x04",
             "[0x0000123456789abc, 0x0000123456789afc)",
             "[0x00002000, 0x00002040)",
             // .debug_frame, in the file's address size
             "pc=123456789abc...123456789abc",
             "pc=00002000...00002000",
         })
        EXPECT_NE(dump.output.find(text), std::string::npos) << text;
}

}  // namespace
