// Flags in the merged file: DW_FORM_flag_present, which DWARF 4 and 5
// producers write for every true flag, comes out as a true DW_FORM_flag.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dwarf_output/dwarf_writer.h"
#include "merge/merge_debug_info.h"
#include "support/dwarf_fixture.h"
#include "support/dwarf_oracles.h"
#include "support/stand_in_merge.h"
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
            flags.emplace_back(die->tag, std::string(die->attributeString(DW_AT_name)), attribute.code, attribute.form,
                               attribute.flag);
        }
    }
    return flags;
}

// A flag of a merged file as llvm-dwarfdump shows it: the DIE's tag and
// name, the flag's attribute, form and value.
struct ShownFlag {
    std::string die;
    std::string attribute;
    std::string form;
    std::string value;

    bool operator==(const ShownFlag& other) const {
        return die == other.die && attribute == other.attribute && form == other.form && value == other.value;
    }
};

std::ostream& operator<<(std::ostream& out, const ShownFlag& flag) {
    return out << flag.die << " " << flag.attribute << " [" << flag.form << "] " << flag.value;
}

// llvm-dwarfdump rather than the library's reader, which does not take back
// the frame links that every function with a record gets.
std::vector<ShownFlag> mergedFlags(const test_support::TempDir& dir, const std::string& fixture) {
    // Every function with a record of its own, so that the whole tree is
    // the kernel's code.
    const test_support::StandInMerge merged =
        test_support::mergeWithStandInFinalizer(LINEMAP_TOOL, dir, test_support::fixturePath(fixture), fixture);
    EXPECT_TRUE(merged.ok) << merged.error;
    const test_support::CommandResult dump =
        test_support::runCommand("llvm-dwarfdump-14 --debug-info -v '" + merged.output + "'");
    EXPECT_EQ(dump.status, 0) << dump.output;
    std::vector<ShownFlag> flags;
    std::string tag;
    std::size_t firstOfDie = 0;
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string first;
        std::string second;
        words >> first >> second;
        if (second.rfind("DW_TAG_", 0) == 0) {
            tag = second;
            firstOfDie = flags.size();
        } else if (first == "DW_AT_name") {
            const std::size_t close = line.rfind('"');
            const std::size_t open = line.rfind('"', close - 1);
            for (std::size_t i = firstOfDie; i < flags.size(); ++i) flags[i].die += " " + line.substr(open + 1, close - open - 1);
        } else if (second.rfind("[DW_FORM_flag", 0) == 0) {
            std::string value;
            words >> value;
            flags.push_back({tag, first, second.substr(1, second.size() - 2), value});
        }
    }
    return flags;
}

// The DWARF 4 and DWARF 5 builds of a kernel (flag_present) carry the
// flags of its DWARF 2 build (DW_FORM_flag 1) into the merged file.
TEST(FlagWriting, PresentFlagsAreWrittenTrue) {
    test_support::TempDir dir;
    for (const char* kernel : {"accumulate", "struct_member"}) {
        SCOPED_TRACE(kernel);
        const std::string name = kernel;
        const std::vector<ShownFlag> expected = mergedFlags(dir, name + "_g2_O0.o");
        ASSERT_FALSE(expected.empty());
        for (const ShownFlag& flag : expected) {
            EXPECT_EQ(flag.form, "DW_FORM_flag") << flag;
            EXPECT_EQ(flag.value, "(0x01)") << flag;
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
