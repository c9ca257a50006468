// Handles on several threads at once: every fixture read through its own
// handle on each thread, and one container read on eight handles at the
// same moment, must give the status, table and error text a single thread
// gets. Under ThreadSanitizer this is also where a race on shared state
// shows.
#include <gtest/gtest.h>

#include <elf.h>

#include <algorithm>
#include <atomic>
#include <cstring>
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
    std::string error;
    bool operator==(const Outcome& other) const {
        return status == other.status && table == other.table && error == other.error;
    }
};

// One read as a host makes it, on a handle of its own.
Outcome readAsHost(const common::ByteArray& container) {
    Outcome outcome;
    OclDbgLineMapper handle = nullptr;
    if (OclDbgCreateLineMapper(&handle) != 0) return {-100, {}, {}};
    outcome.status = OclDbgReadDebugInfo(handle, container.data());
    uint64_t size = 0;
    if (outcome.status == 0 && OclDbgGetLineMappings(handle, 0, nullptr, &size) == 0) {
        outcome.table.resize(size);
        if (OclDbgGetLineMappings(handle, size, outcome.table.data(), nullptr) != 0) outcome.status = -101;
    }
    if (outcome.status != 0 && OclDbgGetLastError(handle, 0, nullptr, &size) == 0) {
        std::vector<char> text(size);
        if (OclDbgGetLastError(handle, size, text.data(), nullptr) == 0) outcome.error = text.data();
    }
    if (OclDbgReleaseLineMapper(handle) != 0) outcome.status = -102;
    return outcome;
}

std::string fileText(const std::string& path) {
    const auto bytes = test_support::readFileBytes(path);
    return {bytes.begin(), bytes.end()};
}

// The stand-in finalizer file of an ELF file, or one without functions
// where the stand-in cannot read it.
std::string standInFinalizer(const test_support::TempDir& dir, const std::string& input) {
    const std::string finalizer = dir.file("kernel.dbg");
    if (test_support::runCommand(std::string(LINEMAP_TOOL) + " fake-finalizer '" + input + "' -o '" + finalizer + "'")
            .status != 0)
        finalizer_debug_info::FinalizerFileWriter(3).writeTo(finalizer);
    return fileText(finalizer);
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
        containers.push_back(test_support::ContainerBuilder()
                                 .kernel(fs::path(input).stem(), fileText(input), standInFinalizer(dir, input))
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

// `elf` (a 64-bit little-endian object) with the named section claiming
// more bytes than the file holds.
std::string withOversizedSection(std::string elf, const char* section) {
    Elf64_Ehdr header;
    std::memcpy(&header, elf.data(), sizeof header);
    const auto headerAt = [&](std::size_t index) { return header.e_shoff + index * header.e_shentsize; };
    Elf64_Shdr names;
    std::memcpy(&names, elf.data() + headerAt(header.e_shstrndx), sizeof names);
    for (std::size_t index = 0; index < header.e_shnum; ++index) {
        Elf64_Shdr entry;
        std::memcpy(&entry, elf.data() + headerAt(index), sizeof entry);
        if (std::strcmp(elf.c_str() + names.sh_offset + entry.sh_name, section) != 0) continue;
        entry.sh_size = 0x7fffffff;
        std::memcpy(&elf[headerAt(index)], &entry, sizeof entry);
        return elf;
    }
    ADD_FAILURE() << "no section " << section;
    return elf;
}

// Eight handles read one container at the same moment, over and over: the
// kernels of one image share its read on each handle while other handles
// read the same image, DWARF 2 beside DWARF 4 and 5, and a kernel whose
// image libdwarf refuses as it opens it, after kernels that merged.
TEST(Concurrency, EightHandlesOnOneContainerAtOnceGiveWhatOneThreadGets) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const auto fixture = [](const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; };
    const std::string dwarf2 = fixture("accumulate_g2_O0.o");
    const std::string dwarf4 = fixture("accumulate_g4_O2.o");
    const std::string dwarf5 = fixture("histogram_g5_O2.o");
    const std::string finalizer2 = standInFinalizer(dir, dwarf2);
    const std::string finalizer4 = standInFinalizer(dir, dwarf4);
    const std::string finalizer5 = standInFinalizer(dir, dwarf5);
    struct Case {
        const char* what;
        common::ByteArray container;
        int32_t status;
    };
    const Case cases[] = {
        {"kernels sharing a DWARF 2 image",
         test_support::ContainerBuilder()
             .kernel("a", fileText(dwarf2), finalizer2)
             .kernel("b", fileText(dwarf2), finalizer2)
             .kernel("c", fileText(dwarf2), finalizer2)
             .bytes(),
         0},
        {"DWARF 2, 4 and 5 images",
         test_support::ContainerBuilder()
             .kernel("g2", fileText(dwarf2), finalizer2)
             .kernel("g4", fileText(dwarf4), finalizer4)
             .kernel("g5", fileText(dwarf5), finalizer5)
             .kernel("g5 again", fileText(dwarf5), finalizer5)
             .bytes(),
         0},
        {"a kernel libdwarf refuses after two that merge",
         test_support::ContainerBuilder()
             .kernel("a", fileText(dwarf4), finalizer4)
             .kernel("b", fileText(dwarf5), finalizer5)
             .kernel("c", withOversizedSection(fileText(dwarf2), ".strtab"), finalizer2)
             .bytes(),
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome expected = readAsHost(c.container);
        ASSERT_EQ(expected.status, c.status) << expected.error;
        if (c.status != 0) {
            ASSERT_NE(expected.error.find("Unable to merge debug info for c. Error in dwarf_init"), std::string::npos) << expected.error;
        }

        constexpr int threadCount = 8;
        constexpr int rounds = 4;
        std::atomic<int> ready{0};
        std::vector<int> mismatches(threadCount, 0);
        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t) {
            threads.emplace_back([&, t] {
                // All start together, so that the reads overlap from the first.
                ++ready;
                while (ready < threadCount) std::this_thread::yield();
                for (int round = 0; round < rounds; ++round) {
                    if (!(readAsHost(c.container) == expected)) ++mismatches[t];
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int t = 0; t < threadCount; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
    EXPECT_EQ(test_support::TempDir::countEntries(line_mapper::privateDirectories().current()), 0);
}

}  // namespace
