// Every clang kernel of the fixtures at each DWARF version and optimisation
// level the fixture build compiles it at, merged with a stand-in finalizer
// file: the merge succeeds, independent readers accept the merged file,
// nothing is lost that the front end's file and the finalizer file do not
// explain, and the line mappings do not depend on the DWARF version.
//
// One test per build and check, so that a failure names both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "diagnostics/retention_report.h"
#include "interface/line_mapper.h"
#include "support/dwarf_oracles.h"
#include "support/required_reader.h"
#include "support/stand_in_merge.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::StandInMerge;

// As tests/fixtures/CMakeLists.txt compiles every OpenCL C fixture.
const int dwarfVersions[] = {2, 3, 4, 5};
const char* const optimisations[] = {"O0", "O2", "O3"};

struct Build {
    std::string kernel;
    int dwarf = 2;
    std::string optimisation;

    std::string name() const { return kernel + "_g" + std::to_string(dwarf) + "_" + optimisation; }
    std::string path() const { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name() + ".o"; }
};

void PrintTo(const Build& build, std::ostream* out) { *out << build.name(); }

std::vector<std::string> kernelsIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".cl") names.push_back(entry.path().stem().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The OpenCL C fixtures, the example's kernels and the benchmark
// generator's two programs.
std::vector<std::string> kernels() {
    std::vector<std::string> names = kernelsIn(std::string(LINEMAP_SOURCE_DIR) + "/tests/fixtures");
    for (const std::string& name : kernelsIn(std::string(LINEMAP_SOURCE_DIR) + "/examples/kernels"))
        names.push_back(name);
    names.push_back("generated_helpers");
    names.push_back("generated_helpers_plain");
    return names;
}

// Every build at a DWARF version of `lowest` or above.
std::vector<Build> builds(int lowest) {
    std::vector<Build> result;
    for (const std::string& kernel : kernels()) {
        for (int dwarf : dwarfVersions) {
            if (dwarf < lowest) continue;
            for (const char* optimisation : optimisations) result.push_back({kernel, dwarf, optimisation});
        }
    }
    return result;
}

std::string buildName(const testing::TestParamInfo<Build>& info) { return info.param.name(); }

// Each build is merged once per run of the test program; the checks only
// read what the merge left in the directory.
const StandInMerge& merged(const Build& build) {
    static test_support::TempDir dir;
    static std::map<std::string, StandInMerge> merges;
    auto found = merges.find(build.name());
    if (found == merges.end()) {
        found = merges.emplace(build.name(), test_support::mergeWithStandInFinalizer(LINEMAP_TOOL, dir, build.path(),
                                                                                  build.name()))
                    .first;
    }
    return found->second;
}

class ClangBuild : public testing::TestWithParam<Build> {};

TEST_P(ClangBuild, MergesWithAStandInFinalizer) {
    const StandInMerge& run = merged(GetParam());
    EXPECT_TRUE(run.ok) << run.error;
}

TEST_P(ClangBuild, LlvmDwarfdumpVerifiesTheMergedFile) {
    LINEMAP_REQUIRE_READER("llvm-dwarfdump-14");
    const StandInMerge& run = merged(GetParam());
    ASSERT_TRUE(run.ok) << "the merge fails: " << run.error;
    EXPECT_EQ(test_support::llvmVerifyComplains(run.output), "");
}

TEST_P(ClangBuild, ReadelfReadsTheMergedFileWithoutWarnings) {
    LINEMAP_REQUIRE_READER("readelf");
    const StandInMerge& run = merged(GetParam());
    ASSERT_TRUE(run.ok) << "the merge fails: " << run.error;
    EXPECT_EQ(test_support::readelfComplains(run.output), "");
}

TEST_P(ClangBuild, DwarfdumpChecksFindNothingTheMergeAdded) {
    LINEMAP_REQUIRE_READER("dwarfdump");
    const StandInMerge& run = merged(GetParam());
    ASSERT_TRUE(run.ok) << "the merge fails: " << run.error;
    EXPECT_EQ(test_support::dwarfdumpChecksComplain(run.output, run.input), "");
}

TEST_P(ClangBuild, LosesNothingTheInputsDoNotExplain) {
    const StandInMerge& run = merged(GetParam());
    ASSERT_TRUE(run.ok) << "the merge fails: " << run.error;
    const diagnostics::RetentionReport report = diagnostics::measureRetention(
        run.input, run.finalizer, run.output, line_mapper::registerMapVersion, &run.mappings);
    EXPECT_TRUE(report.unreadable.empty()) << diagnostics::formatRetentionReport(report);
    EXPECT_TRUE(report.unexplainedLosses().empty()) << diagnostics::formatRetentionReport(report);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, ClangBuild, testing::ValuesIn(builds(2)), buildName);

// From DWARF 4 on clang marks code that belongs to no source line with rows
// of line 0, which the earlier versions leave out; they map nothing.
std::vector<test_support::NamedMapping> sourceLineMappings(const StandInMerge& run) {
    std::vector<test_support::NamedMapping> rows = test_support::namedMappings(run);
    rows.erase(std::remove_if(rows.begin(), rows.end(), [](const auto& row) { return row.line == 0; }), rows.end());
    return rows;
}

class LaterDwarfBuild : public testing::TestWithParam<Build> {};

TEST_P(LaterDwarfBuild, GivesTheLineMappingsOfTheDwarf2Build) {
    const Build& later = GetParam();
    const StandInMerge& first = merged({later.kernel, 2, later.optimisation});
    const StandInMerge& run = merged(later);
    ASSERT_TRUE(first.ok) << "the DWARF 2 merge fails: " << first.error;
    ASSERT_TRUE(run.ok) << "the merge fails: " << run.error;
    EXPECT_EQ(sourceLineMappings(run), sourceLineMappings(first));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LaterDwarfBuild, testing::ValuesIn(builds(3)), buildName);

}  // namespace
