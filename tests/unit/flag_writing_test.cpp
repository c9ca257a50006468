// Flags in the merged file: DW_FORM_flag_present, which DWARF 4 and 5
// producers write for every true flag, comes out as a true DW_FORM_flag.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <string>
#include <tuple>
#include <vector>

#include "dwarf_output/dwarf_writer.h"
#include "merge/merge_debug_info.h"
#include "support/dwarf_fixture.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::Die;
using test_support::FixtureReader;

// Every flag of a file's first unit: the DIE's tag and name, the flag's
// code, form and value.
using Flag = std::tuple<uint16_t, std::string, uint16_t, uint16_t, int32_t>;

std::vector<Flag> flagsOf(const dwarf_info::CompilationUnit& unit) {
    std::vector<Flag> flags;
    for (const Die* die : unit.allDies) {
        for (const Attribute& attribute : die->attributes) {
            if (attribute.formClass != dwarf_info::classFlag) continue;
            flags.emplace_back(die->tag, die->attributeString(DW_AT_name), attribute.code, attribute.form,
                               attribute.flag);
        }
    }
    return flags;
}

std::vector<Flag> mergedFlags(const test_support::TempDir& dir, const std::string& fixture) {
    // A finalizer file with no functions: the tree is written as read.
    const unsigned char noFunctions[] = {0x10, 0xD0, 0xAD, 0xDE, 0, 0};
    test_support::writeFileBytes(dir.file("empty.dbg"), {std::begin(noFunctions), std::end(noFunctions)});
    common::LineMappingList mappings;
    common::FileTable files;
    std::string error;
    const std::string output = dir.file(fixture + ".out");
    EXPECT_TRUE(merge::mergeDebugInfo(test_support::fixturePath(fixture).c_str(), dir.file("empty.dbg").c_str(),
                                      output.c_str(), 31, mappings, nullptr, &files, &error))
        << error;
    FixtureReader merged(output, test_support::absolutePath);
    EXPECT_EQ(merged.readError(), "");
    return merged.reader.units.empty() ? std::vector<Flag>{} : flagsOf(*merged.reader.units[0]);
}

// The DWARF 4 and DWARF 5 builds of a kernel (flag_present) carry the
// flags of its DWARF 2 build (DW_FORM_flag 1) into the merged file.
TEST(FlagWriting, PresentFlagsAreWrittenTrue) {
    test_support::TempDir dir;
    for (const char* kernel : {"accumulate", "struct_member"}) {
        SCOPED_TRACE(kernel);
        const std::string name = kernel;
        const std::vector<Flag> expected = mergedFlags(dir, name + "_g2_O0.o");
        ASSERT_FALSE(expected.empty());
        for (const Flag& flag : expected) {
            EXPECT_EQ(std::get<3>(flag), DW_FORM_flag);
            EXPECT_EQ(std::get<4>(flag), 1);
        }
        EXPECT_EQ(mergedFlags(dir, name + "_g4_O0.o"), expected);
        EXPECT_EQ(mergedFlags(dir, name + "_g5_O0.o"), expected);
    }
}

// A model whose flag is still of the form DW_FORM_flag_present, whatever its
// flag field holds, is written with a true flag.
TEST(FlagWriting, AModelsPresentFlagIsTrue) {
    test_support::TempDir dir;
    FixtureReader input("accumulate_g2_O0.o");
    ASSERT_EQ(input.readError(), "");
    const std::vector<Flag> expected = flagsOf(*input.reader.units.at(0));
    Attribute* external = nullptr;
    for (Die* die : input.reader.units.at(0)->allDies)
        for (Attribute& attribute : die->attributes)
            if (external == nullptr && attribute.code == DW_AT_external) external = &attribute;
    ASSERT_NE(external, nullptr);
    external->form = DW_FORM_flag_present;
    external->directForm = DW_FORM_flag_present;
    external->flag = 0;

    const std::string path = dir.file("out.elf");
    {
        dwarf_output::OutputElf output(path, input.reader.getElf());
        output.copyInput();
        dwarf_output::DwarfWriter writer(input.reader.units, input.records, output);
        writer.writeDebugInfo();
        output.finish();
    }
    FixtureReader merged(path, test_support::absolutePath);
    ASSERT_EQ(merged.readError(), "");
    EXPECT_EQ(flagsOf(*merged.reader.units.at(0)), expected);
}

}  // namespace
