// Every fixture merged with stand-in finalizer files of each format version:
// the merged ELF file and the line-mapping table must stay byte for byte what
// tests/corpus_outputs/ recorded. Optimisations of the merge must not change
// a single output byte; this is what shows they do not.
//
// The clang fixtures are merged from their path-free copies (the checkout's
// directories are written as /fixtures and /build), so the recorded hashes
// hold wherever the tree is checked out. They do depend on the compiler that
// builds the fixtures (clang 14 of Debian 12).
//
// Beside each record, tests/corpus_outputs/detail/ holds the sections, DIEs
// and line rows of the merge with a version 3 finalizer file, so that a
// changed output is reported by what changed in it, not only by its hash.
//
// To record anew after an intended change of the output:
//   LINEMAP_RECORD_CORPUS=1 build/tests/linemap_tests --gtest_filter='CorpusOutputs.*'
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "finalizer/finalizer_writer.h"
#include "merge/merge_debug_info.h"
#include "interface/line_mapper.h"
#include "support/corpus_detail.h"
#include "support/dwarf_oracles.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using test_support::digest;

const std::string recordedDir = std::string(LINEMAP_SOURCE_DIR) + "/tests/corpus_outputs";
const std::string detailDir = recordedDir + "/detail";
// The richest format, whose merge the detail records.
constexpr int detailVersion = 3;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

bool contains(const std::vector<unsigned char>& bytes, const std::string& text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// The fixture inputs, by name: every object and executable the fixture
// build leaves in its directory.
std::vector<std::string> fixtureNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(LINEMAP_FIXTURE_DIR)) {
        const std::string extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".o" || extension == ".elf")) {
            names.push_back(entry.path().filename());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The copy without checkout paths where the build makes one.
std::string inputFor(const std::string& name) {
    const std::string pathFree = std::string(LINEMAP_FIXTURE_DIR) + "/path_free/" + name;
    return fs::exists(pathFree) ? pathFree : std::string(LINEMAP_FIXTURE_DIR) + "/" + name;
}

struct Outcomes {
    std::string lines;
    std::string detail;  // empty when the merge of `detailVersion` fails
};

// One line per result of merging `input` with a stand-in finalizer file of
// each version: the finalizer file's hash, then the merged file's and the
// table's, or why the merge failed.
Outcomes mergeOutcomes(const test_support::TempDir& dir, const std::string& input) {
    Outcomes outcomes;
    std::ostringstream lines;
    for (int version = 1; version <= 3; ++version) {
        const std::string prefix = "v" + std::to_string(version) + " ";
        const std::string finalizer = dir.file("kernel.dbg");
        test_support::CommandResult made =
            test_support::runCommand(std::string(LINEMAP_TOOL) + " fake-finalizer " + quoted(input) + " -o " +
                                     quoted(finalizer) + " --version " + std::to_string(version));
        if (made.status != 0) {
            // Inputs the stand-in cannot read are merged with no functions.
            finalizer_debug_info::FinalizerFileWriter(version).writeTo(finalizer);
            lines << prefix << "finalizer none\n";
        } else {
            lines << prefix << "finalizer " << digest(test_support::readFileBytes(finalizer)) << "\n";
        }

        line_mapper::LineMapper mapper;
        common::ByteArray merged;
        std::string error;
        const std::string output = dir.file("kernel.dbgelf");
        if (!merge::mergeDebugInfo(input.c_str(), finalizer.c_str(), output.c_str(),
                                                  line_mapper::registerMapVersion, mapper.lineMappings["kernel"],
                                                  &merged, &mapper.fileTable, &error)) {
            lines << prefix << "fails " << error << "\n";
            continue;
        }
        mapper.buildTable();
        lines << prefix << "elf " << digest(merged) << "\n";
        lines << prefix << "table " << digest(mapper.table) << "\n";
        if (version == detailVersion) outcomes.detail = test_support::mergedFileDetail(output);
    }
    outcomes.lines = lines.str();
    return outcomes;
}

// The fixture names that `directory`'s .txt files record.
std::vector<std::string> recordedFixtures(const std::string& directory) {
    std::vector<std::string> fixtures;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string file = entry.path().filename();
        if (entry.path().extension() == ".txt") fixtures.push_back(file.substr(0, file.size() - 4));
    }
    return fixtures;
}

TEST(CorpusOutputs, EveryFixtureMergesToTheRecordedBytes) {
    const bool recording = std::getenv("LINEMAP_RECORD_CORPUS") != nullptr;
    if (recording) fs::create_directories(detailDir);
    const std::vector<std::string> names = fixtureNames();
    ASSERT_FALSE(names.empty());
    test_support::TempDir dir;
    for (const std::string& name : names) {
        const std::string input = inputFor(name);
        const auto bytes = test_support::readFileBytes(input);
        ASSERT_FALSE(contains(bytes, LINEMAP_SOURCE_DIR) || contains(bytes, LINEMAP_BUILD_DIR))
            << name << " names the checkout; the fixture build must make a path-free copy of it";

        const Outcomes outcomes = mergeOutcomes(dir, input);
        const std::string recordPath = recordedDir + "/" + name + ".txt";
        const std::string detailPath = detailDir + "/" + name + ".txt";
        if (recording) {
            std::ofstream(recordPath) << outcomes.lines;
            if (outcomes.detail.empty())
                fs::remove(detailPath);
            else
                std::ofstream(detailPath) << outcomes.detail;
            continue;
        }
        ASSERT_TRUE(fs::exists(recordPath)) << name << " has no recorded outputs; record them (see the top of "
                                            << __FILE__ << ")";
        const std::string recorded = test_support::readFileText(recordPath);
        const std::string recordedDetail = fs::exists(detailPath) ? test_support::readFileText(detailPath) : "";
        if (outcomes.lines == recorded && outcomes.detail == recordedDetail) continue;
        const std::string changes = test_support::detailDifference(
            name + " v" + std::to_string(detailVersion), recordedDetail, outcomes.detail);
        EXPECT_EQ(recorded, outcomes.lines) << name << "\n" << changes;
        // The same bytes with another detail: one that is missing, or that
        // no longer describes them.
        EXPECT_TRUE(outcomes.lines != recorded || outcomes.detail == recordedDetail)
            << name << ": the outputs are as recorded but their detail is not; record it anew (see the top of "
            << __FILE__ << ")\n"
            << changes;
    }

    // A recording whose fixture went away would silently check nothing.
    for (const std::string& directory : {recordedDir, detailDir}) {
        for (const std::string& fixture : recordedFixtures(directory)) {
            EXPECT_TRUE(std::find(names.begin(), names.end(), fixture) != names.end())
                << directory << "/" << fixture << ".txt records a fixture that no longer exists";
        }
    }
}

}  // namespace
