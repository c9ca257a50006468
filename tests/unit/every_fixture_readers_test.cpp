// Every fixture input (objects, linked programs, shared objects) merged with
// a stand-in finalizer file, as the readers that nobody here wrote read the
// result: eu-readelf reads every section of it, debuggers answer every
// mapping as the table does, gdb finds every loadable section inside a
// segment, every attribute is in a form of the unit's
// DWARF version 2, no front-end frame base is left, and no location list
// says a variable is in two places at one address.
//
// One test per fixture and check, so that a failure names both. A fixture
// that does not merge (one the merge refuses on purpose) leaves nothing to
// read; CorpusOutputs pins which those are.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/debugger_agreement.h"
#include "support/dwarf_oracles.h"
#include "support/merged_dwarf.h"
#include "support/required_reader.h"
#include "support/stand_in_merge.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::StandInMerge;

std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(LINEMAP_FIXTURE_DIR)) {
        const std::string extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".o" || extension == ".elf" || extension == ".so"))
            names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Each fixture is merged once per run of the test program.
const StandInMerge& merged(const std::string& name) {
    static test_support::TempDir dir;
    static std::map<std::string, StandInMerge> merges;
    auto found = merges.find(name);
    if (found == merges.end()) {
        const std::string stem = fs::path(name).stem().string() + fs::path(name).extension().string().substr(1);
        found = merges.emplace(name, test_support::mergeWithStandInFinalizer(
                                         LINEMAP_TOOL, dir, std::string(LINEMAP_FIXTURE_DIR) + "/" + name, stem))
                    .first;
    }
    return found->second;
}

std::string testName(const testing::TestParamInfo<std::string>& info) {
    std::string name = info.param;
    std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
                    '_');
    return name;
}

// The forms DWARF 2 defines.
bool isDwarf2Form(uint16_t form) {
    switch (form) {
    case DW_FORM_addr: case DW_FORM_block2: case DW_FORM_block4: case DW_FORM_data2: case DW_FORM_data4:
    case DW_FORM_data8: case DW_FORM_string: case DW_FORM_block: case DW_FORM_block1: case DW_FORM_data1:
    case DW_FORM_flag: case DW_FORM_sdata: case DW_FORM_strp: case DW_FORM_udata: case DW_FORM_ref_addr:
    case DW_FORM_ref1: case DW_FORM_ref2: case DW_FORM_ref4: case DW_FORM_ref8: case DW_FORM_ref_udata:
        return true;
    default:
        return false;
    }
}

class EveryFixture : public testing::TestWithParam<std::string> {};

TEST_P(EveryFixture, EuReadelfReadsTheMergedFile) {
    LINEMAP_REQUIRE_READER("eu-readelf");
    const StandInMerge& run = merged(GetParam());
    if (!run.ok) return;
    EXPECT_EQ(test_support::euReadelfComplains(run.output, run.input), "");
}

// gdb checks each loadable section against the program headers, by file
// offset and address alike.
TEST_P(EveryFixture, GdbFindsEveryLoadableSectionInASegment) {
    LINEMAP_REQUIRE_READER("gdb");
    const StandInMerge& run = merged(GetParam());
    if (!run.ok) return;
    const test_support::CommandResult gdb =
        test_support::runCommand("gdb -batch -nx -ex 'info files' '" + run.output + "'");
    EXPECT_EQ(gdb.output.find("outside of ELF segments"), std::string::npos) << gdb.output;
}

// llvm-symbolizer, eu-addr2line (libdw) and gdb name each mapping's file,
// line and function.
TEST_P(EveryFixture, DebuggersAgreeWithTheTable) {
    const StandInMerge& run = merged(GetParam());
    if (!run.ok || run.mappings.empty()) return;
    EXPECT_EQ(test_support::debuggersDisagree(run.output, run.mappings, run.files), "");
}

TEST_P(EveryFixture, WritesOnlyDwarf2Forms) {
    const StandInMerge& run = merged(GetParam());
    if (!run.ok) return;
    std::vector<test_support::MergedAttribute> attributes;
    try {
        attributes = test_support::MergedDwarf(run.output).attributes();
    } catch (const std::exception& e) {
        // libdwarf opens no file whose sections hold no unit at all.
        ASSERT_TRUE(run.mappings.empty()) << e.what();
        return;
    }
    std::set<std::string> wrong;
    for (const test_support::MergedAttribute& a : attributes) {
        EXPECT_EQ(a.unitVersion, 2u);
        // DWARF 2 readers know only a block here, those of DWARF 3 take a
        // data4 or data8 for a location list's offset.
        const bool memberOffset = a.code == DW_AT_data_member_location;
        const bool isBlock = a.form == DW_FORM_block || a.form == DW_FORM_block1 || a.form == DW_FORM_block2 ||
                             a.form == DW_FORM_block4;
        if (!isDwarf2Form(a.form) || (memberOffset && !isBlock))
            wrong.insert("attribute 0x" + std::to_string(a.code) + " of tag " + std::to_string(a.tag) +
                         " in form " + std::to_string(a.form));
    }
    std::string listed;
    for (const std::string& w : wrong) listed += w + "\n";
    EXPECT_EQ(listed, "");
}

// The front end's frame base names a front-end register; whatever the
// input's DWARF version, the merged file does not keep it.
TEST_P(EveryFixture, KeepsNoFrontEndFrameBase) {
    const StandInMerge& run = merged(GetParam());
    if (!run.ok || run.mappings.empty()) return;
    std::size_t frameBases = 0;
    for (const test_support::MergedAttribute& a : test_support::MergedDwarf(run.output).attributes())
        frameBases += a.code == DW_AT_frame_base ? 1 : 0;
    EXPECT_EQ(frameBases, 0u);
}

TEST_P(EveryFixture, NoLocationListHoldsTwiceAtOneAddress) {
    LINEMAP_REQUIRE_READER("llvm-dwarfdump-14");
    const StandInMerge& run = merged(GetParam());
    if (!run.ok) return;
    EXPECT_EQ(test_support::overlappingLocationEntries(run.output), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EveryFixture, testing::ValuesIn(fixtureNames()), testName);

}  // namespace
