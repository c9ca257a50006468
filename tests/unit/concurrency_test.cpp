// Handles on several threads at once: every fixture read through its own
// handle on each thread must give the table a single thread gets. Under
// ThreadSanitizer this is also where a race on shared state shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "finalizer/finalizer_writer.h"
#include "interface/temp_file.h"
#include "ocl_line_mapper.h"
#include "support/container_builder.h"
#include "support/dwarf_oracles.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int32_t status = 0;
    common::ByteArray table;
    bool operator==(const Outcome& other) const { return status == other.status && table == other.table; }
};

// One read as a host makes it, on a handle of its own.
Outcome readAsHost(const common::ByteArray& container) {
    Outcome outcome;
    OclDbgLineMapper handle = nullptr;
    if (OclDbgCreateLineMapper(&handle) != 0) return {-100, {}};
    outcome.status = OclDbgReadDebugInfo(handle, container.data());
    uint64_t size = 0;
    if (outcome.status == 0 && OclDbgGetLineMappings(handle, 0, nullptr, &size) == 0) {
        outcome.table.resize(size);
        if (OclDbgGetLineMappings(handle, size, outcome.table.data(), nullptr) != 0) outcome.status = -101;
    }
    if (OclDbgReleaseLineMapper(handle) != 0) outcome.status = -102;
    return outcome;
}

// A one-kernel container per fixture object, with the stand-in finalizer
// file of the fixture (or one without functions where the stand-in cannot
// read it, which some fixtures are there for). The deeply nested fixture is
// left out: the stand-in overflows its stack on it, which under
// ThreadSanitizer takes minutes, and what it checks does not need threads.
std::vector<common::ByteArray> fixtureContainers(const test_support::TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(LINEMAP_FIXTURE_DIR)) {
        const std::string extension = entry.path().extension();
        if (entry.is_regular_file() && (extension == ".o" || extension == ".elf") &&
            entry.path().stem() != "deep_nesting")
            names.push_back(entry.path());
    }
    std::sort(names.begin(), names.end());
    std::vector<common::ByteArray> containers;
    for (const std::string& input : names) {
        const std::string finalizer = dir.file("kernel.dbg");
        if (test_support::runCommand(std::string(LINEMAP_TOOL) + " fake-finalizer '" + input + "' -o '" + finalizer + "'")
                .status != 0)
            finalizer_debug_info::FinalizerFileWriter(3).writeTo(finalizer);
        const auto elf = test_support::readFileBytes(input);
        const auto blob = test_support::readFileBytes(finalizer);
        containers.push_back(test_support::ContainerBuilder()
                                 .kernel(fs::path(input).stem(), std::string(elf.begin(), elf.end()),
                                         std::string(blob.begin(), blob.end()))
                                 .bytes());
    }
    return containers;
}

TEST(Concurrency, HandlesOnSeveralThreadsGiveTheTablesOfOneThread) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const std::vector<common::ByteArray> containers = fixtureContainers(dir);
    ASSERT_GT(containers.size(), 10u);
    std::vector<Outcome> expected;
    for (const auto& container : containers) expected.push_back(readAsHost(container));
    ASSERT_TRUE(std::any_of(expected.begin(), expected.end(), [](const Outcome& o) { return o.status == 0; }));

    constexpr int threadCount = 8;
    constexpr int rounds = 2;
    std::vector<std::vector<std::string>> mismatches(threadCount);
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts elsewhere in the list, so that different
            // fixtures are merged at the same time.
            for (std::size_t step = 0; step < rounds * containers.size(); ++step) {
                const std::size_t index = (step + static_cast<std::size_t>(t) * 5) % containers.size();
                if (!(readAsHost(containers[index]) == expected[index]))
                    mismatches[t].push_back("container " + std::to_string(index));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < threadCount; ++t) EXPECT_TRUE(mismatches[t].empty()) << "thread " << t << ": " << mismatches[t].front();
    // Every handle's merged files went with its release.
    EXPECT_EQ(test_support::TempDir::countEntries(line_mapper::privateDirectories().current()), 0);
}

}  // namespace
