// Inputs of several units, as linkers leave them: every unit reaches the
// merged file with its own DIEs and its own line program, independent
// readers accept the file, and debuggers agree with the table.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <string>
#include <vector>

#include "merge/merge_debug_info.h"
#include "support/debugger_agreement.h"
#include "support/dwarf_oracles.h"
#include "support/merged_dwarf.h"
#include "support/temp_dir.h"

namespace {

std::string fixture(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

struct Merged {
    std::string path;
    common::LineMappingList mappings;
    common::FileTable files;
};

// Merges `input` with the stand-in finalizer file the tool makes for it.
Merged mergeWithStandIn(const test_support::TempDir& dir, const std::string& input, const std::string& stem) {
    Merged merged;
    merged.path = dir.file(stem + ".dbgelf");
    const std::string finalizer = dir.file(stem + ".dbg");
    const test_support::CommandResult made = test_support::runCommand(
        std::string(LINEMAP_TOOL) + " fake-finalizer '" + input + "' -o '" + finalizer + "'");
    EXPECT_EQ(made.status, 0) << made.output;
    std::string error;
    EXPECT_TRUE(merge::mergeDebugInfo(input.c_str(), finalizer.c_str(), merged.path.c_str(), 31, merged.mappings,
                                      nullptr, &merged.files, &error))
        << input << ": " << error;
    return merged;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

struct LinkedCase {
    std::string file;
    std::vector<std::string> kernels;  // the objects linked, in order
};

void PrintTo(const LinkedCase& c, std::ostream* os) { *os << c.file; }

std::vector<LinkedCase> linkedCases() {
    std::vector<LinkedCase> cases;
    for (const char* dwarf : {"g2", "g4"}) {
        for (const char* opt : {"O0", "O2"}) {
            const std::string suffix = std::string("_") + dwarf + "_" + opt;
            for (const char* count : {"2", "3"}) {
                std::vector<std::string> kernels{"accumulate" + suffix + ".o", "saxpy" + suffix + ".o"};
                if (std::string(count) == "3") kernels.push_back("struct_member" + suffix + ".o");
                for (const char* kind : {"r", "shared"}) {
                    const std::string extension = std::string(kind) == "r" ? ".o" : ".so";
                    cases.push_back({std::string("linked_") + kind + "_" + count + suffix + extension, kernels});
                }
            }
        }
    }
    return cases;
}

class LinkedUnits : public testing::TestWithParam<LinkedCase> {};

TEST_P(LinkedUnits, EveryUnitKeepsItsDiesAndLineProgram) {
    const LinkedCase& c = GetParam();
    test_support::TempDir dir;
    const Merged linked = mergeWithStandIn(dir, fixture(c.file), "linked");
    if (testing::Test::HasFailure()) return;
    EXPECT_EQ(test_support::independentReadersComplain(linked.path), "");

    const std::vector<test_support::MergedUnit> units = test_support::MergedDwarf(linked.path).units();
    ASSERT_EQ(units.size(), c.kernels.size());
    for (std::size_t i = 0; i < c.kernels.size(); ++i) {
        SCOPED_TRACE(c.kernels[i]);
        // The same kernel merged alone gives the same unit.
        const Merged alone =
            mergeWithStandIn(dir, std::string(LINEMAP_FIXTURE_DIR) + "/path_free/" + c.kernels[i], "alone");
        const std::vector<test_support::MergedUnit> single = test_support::MergedDwarf(alone.path).units();
        ASSERT_EQ(single.size(), 1u);
        EXPECT_EQ(units[i].name, single[0].name);
        EXPECT_EQ(units[i].dies, single[0].dies);
        EXPECT_EQ(units[i].lineFiles, single[0].lineFiles);
        // Its line program names its own source, no other unit's.
        ASSERT_FALSE(units[i].lineFiles.empty());
        EXPECT_EQ(baseName(units[i].lineFiles.front()), baseName(units[i].name));
    }
    EXPECT_EQ(test_support::backwardsLineRows(linked.path), "");
    EXPECT_EQ(test_support::debuggersDisagree(linked.path, linked.mappings, linked.files), "");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LinkedUnits, testing::ValuesIn(linkedCases()),
                         [](const testing::TestParamInfo<LinkedCase>& info) {
                             std::string name = info.param.file;
                             for (char& ch : name) {
                                 if (ch == '.') ch = '_';
                             }
                             return name;
                         });

// Hand-written inputs of several units keep all of them (their DWARF is
// exact rather than complete, so independent readers are not asked).
TEST(MultiUnit, HandWrittenInputsKeepEveryUnit) {
    const struct {
        const char* fixture;
        std::size_t units;
    } cases[] = {{"attribute_forms.o", 2}, {"low_pc_clamp.o", 2}, {"producers.o", 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        test_support::TempDir dir;
        const Merged merged = mergeWithStandIn(dir, fixture(c.fixture), "merged");
        if (testing::Test::HasFailure()) continue;
        EXPECT_EQ(test_support::MergedDwarf(merged.path).units().size(), c.units);
    }
}

}  // namespace
