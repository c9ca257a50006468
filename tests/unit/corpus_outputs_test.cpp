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
#include "support/dwarf_oracles.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string recordedDir = std::string(LINEMAP_SOURCE_DIR) + "/tests/corpus_outputs";

// 64-bit FNV-1a.
uint64_t fnv1a(const std::vector<unsigned char>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string digest(const std::vector<unsigned char>& bytes) {
    std::ostringstream text;
    text << std::hex << fnv1a(bytes) << " " << std::dec << bytes.size();
    return text.str();
}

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

// One line per result of merging `input` with a stand-in finalizer file of
// each version: the finalizer file's hash, then the merged file's and the
// table's, or why the merge failed.
std::string mergeOutcomes(const test_support::TempDir& dir, const std::string& input) {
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
    }
    return lines.str();
}

TEST(CorpusOutputs, EveryFixtureMergesToTheRecordedBytes) {
    const bool recording = std::getenv("LINEMAP_RECORD_CORPUS") != nullptr;
    if (recording) fs::create_directories(recordedDir);
    const std::vector<std::string> names = fixtureNames();
    ASSERT_FALSE(names.empty());
    test_support::TempDir dir;
    for (const std::string& name : names) {
        const std::string input = inputFor(name);
        const auto bytes = test_support::readFileBytes(input);
        ASSERT_FALSE(contains(bytes, LINEMAP_SOURCE_DIR) || contains(bytes, LINEMAP_BUILD_DIR))
            << name << " names the checkout; the fixture build must make a path-free copy of it";

        const std::string outcomes = mergeOutcomes(dir, input);
        const std::string recordPath = recordedDir + "/" + name + ".txt";
        if (recording) {
            std::ofstream(recordPath) << outcomes;
            continue;
        }
        ASSERT_TRUE(fs::exists(recordPath)) << name << " has no recorded outputs; record them (see the top of "
                                            << __FILE__ << ")";
        EXPECT_EQ(outcomes, test_support::readFileText(recordPath)) << name;
    }

    // A recording whose fixture went away would silently check nothing.
    for (const auto& entry : fs::directory_iterator(recordedDir)) {
        const std::string file = entry.path().filename();
        if (entry.path().extension() != ".txt") continue;
        const std::string fixture = file.substr(0, file.size() - 4);
        EXPECT_TRUE(std::find(names.begin(), names.end(), fixture) != names.end())
            << file << " records a fixture that no longer exists";
    }
}

}  // namespace
