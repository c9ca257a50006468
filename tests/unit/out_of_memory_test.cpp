// A read that runs out of address space fails with -1; it never crashes.
// Each read runs in a forked child under RLIMIT_AS, at limits swept from
// no room at all above what the child has mapped up to the room a whole
// read needs, so that the read runs out at many different points of the
// way. While libdwarf read the line programs and its producer wrote the
// output, children here died of SIGSEGV (in that reader's clean-up) and
// SIGABRT (in the producer's error reporting); both are our own code now,
// which fails an allocation like any other, with no room asked for ahead.
// Sanitizers reserve far more address space than any limit here, so the
// test is skipped under them.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "interface/container_writer.h"
#include "ocl_line_mapper.h"
#include "support/dwarf_oracles.h"
#include "support/temp_dir.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LINEMAP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LINEMAP_SANITIZED 1
#endif
#endif

namespace {

using common::ByteArray;

// What the child tells its parent through its exit status.
enum ChildExit { readSucceeded = 0, readFailed = 1, otherStatus = 2, setupFailed = 3 };

// The bytes the calling process has mapped.
uint64_t mappedBytes() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (statm == nullptr) return 0;
    if (std::fscanf(statm, "%llu", &pages) != 1) pages = 0;
    std::fclose(statm);
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// Stack that the read may need, made part of the mapping before the limit
// is set: growing the stack past the limit would kill the child.
[[gnu::noinline]] void growStack() {
    volatile char pad[512 << 10];
    for (std::size_t i = 0; i < sizeof pad; i += 4096) pad[i] = 0;
}

// Takes every free block the heap already holds, so that the read finds
// only the headroom, not what the parent process left free before it forked.
// The blocks are chained and the chain kept here, or the compiler would
// drop allocations that nothing uses.
void* volatile usedUpBlocks = nullptr;

void useUpTheHeap() {
    void* chain = nullptr;
    for (std::size_t size = std::size_t{1} << 16; size >= 16; size /= 4) {
        while (void* block = std::malloc(size)) {
            *static_cast<void**>(block) = chain;
            chain = block;
        }
    }
    usedUpBlocks = chain;
}

// Reads `container` in a child limited to `headroom` bytes of address space
// above what it has mapped once its handle exists. The wait status.
int readInChild(const ByteArray& container, uint64_t headroom) {
    // The child leaves through exit, which would write out again whatever
    // the parent's streams still held.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child != 0) {
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
        return status;
    }
    OclDbgLineMapper handle = nullptr;
    if (OclDbgCreateLineMapper(&handle) != 0) ::_exit(setupFailed);
    growStack();
    rlimit limit{};
    const uint64_t mapped = mappedBytes();
    if (mapped == 0 || ::getrlimit(RLIMIT_AS, &limit) != 0) ::_exit(setupFailed);
    limit.rlim_cur = mapped;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(setupFailed);
    useUpTheHeap();
    limit.rlim_cur = mapped + headroom;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(setupFailed);
    const int32_t result = OclDbgReadDebugInfo(handle, container.data());
    // exit, not _exit: the merged files go at unload as in any process.
    std::exit(result == 0 ? readSucceeded : result == -1 ? readFailed : otherStatus);
}

std::string describe(int status) {
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    return "status " + std::to_string(status);
}

class OutOfMemory : public testing::TestWithParam<const char*> {};

TEST_P(OutOfMemory, AReadFailsCleanlyAtEveryAddressSpaceLimit) {
#ifdef LINEMAP_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than the limits leave";
#endif
    test_support::TempDir dir;
    test_support::ScopedEnv tmpdir("TMPDIR", dir.path());
    const std::string elf = std::string(LINEMAP_FIXTURE_DIR) + "/" + GetParam();
    const auto made = test_support::runCommand(std::string(LINEMAP_TOOL) + " fake-finalizer '" + elf + "' -o '" +
                                               dir.file("kernel.dbg") + "' 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const ByteArray container = line_mapper::writeContainer(
        {{"kernel", test_support::readFileBytes(elf), test_support::readFileBytes(dir.file("kernel.dbg"))}});

    // The least headroom that reads, to within 64 KiB: the sweep's end.
    uint64_t fails = 0;
    uint64_t reads = uint64_t{1} << 30;
    const int roomy = readInChild(container, reads);
    ASSERT_TRUE(WIFEXITED(roomy) && WEXITSTATUS(roomy) == readSucceeded) << describe(roomy);
    while (reads - fails > (uint64_t{64} << 10)) {
        const uint64_t middle = fails + (reads - fails) / 2;
        const int status = readInChild(container, middle);
        ASSERT_TRUE(WIFEXITED(status)) << "headroom " << middle << ": " << describe(status);
        (WEXITSTATUS(status) == readSucceeded ? reads : fails) = middle;
    }

    // Every limit from none to that, in small steps: each child either
    // reads or fails the read, and neither crashes nor says anything else.
    constexpr int steps = 160;
    int failed = 0;
    for (int step = 0; step <= steps; ++step) {
        const uint64_t headroom = reads * static_cast<uint64_t>(step) / steps;
        const int status = readInChild(container, headroom);
        ASSERT_TRUE(WIFEXITED(status)) << "headroom " << headroom << ": " << describe(status);
        const int code = WEXITSTATUS(status);
        EXPECT_TRUE(code == readSucceeded || code == readFailed) << "headroom " << headroom << ": " << code;
        if (code == readFailed) ++failed;
    }
    // Most limits must have failed the read, or the sweep tested nothing.
    EXPECT_GT(failed, steps / 2);
    EXPECT_TRUE(dir.entries() == std::vector<std::string>{"kernel.dbg"}) << "files left in the temporary directory";
}

// A host that loads the library at run time gets the thread-local blocks of
// the C++ runtime and of libelf allocated by the C library on a thread's
// first exception or libelf call, and the C library ends the process when
// it cannot allocate one (exit 127, "cannot allocate memory for thread-local
// data"). A C host reads on a thread of its own under limits swept across
// the edge between loading the library and reading: each run reads or
// fails cleanly, and none leaves a file behind.
TEST(OutOfMemory, AHostReadingOnAThreadOfItsOwnFailsCleanlyAtEveryLimit) {
#ifdef LINEMAP_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than the limits leave";
#endif
    test_support::TempDir dir;
    const std::string elf = std::string(LINEMAP_FIXTURE_DIR) + "/path_free/accumulate_g2_O2.o";
    const auto made = test_support::runCommand(std::string(LINEMAP_TOOL) + " fake-finalizer '" + elf + "' -o '" +
                                               dir.file("kernel.dbg") + "' 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    test_support::writeFileBytes(
        dir.file("kernel.container"),
        line_mapper::writeContainer(
            {{"kernel", test_support::readFileBytes(elf), test_support::readFileBytes(dir.file("kernel.dbg"))}}));
    test_support::TempDir tmp;
    const auto run = [&](uint64_t limit) {
        return test_support::runCommand("TMPDIR='" + tmp.path() + "' " + LINEMAP_THREAD_HOST + " '" +
                                        dir.file("kernel.container") + "' " + LINEMAP_SHARED_LIBRARY + " " +
                                        std::to_string(limit) + " 2>&1");
    };
    // The least limit that reads, to within 16 KiB.
    uint64_t fails = 0;
    uint64_t reads = uint64_t{1} << 30;
    ASSERT_EQ(run(reads).status, 0) << run(reads).output;
    while (reads - fails > (uint64_t{16} << 10)) {
        const uint64_t middle = fails + (reads - fails) / 2;
        (run(middle).status == 0 ? reads : fails) = middle;
    }
    // Runs out of room while loading, creating, starting the thread and
    // reading: 3 MiB below that edge, in 4 KiB steps.
    std::map<int, int> outcomes;
    for (uint64_t limit = reads - (uint64_t{3} << 20); limit <= reads; limit += 4096) {
        const test_support::CommandResult result = run(limit);
        ++outcomes[result.status];
        EXPECT_TRUE(result.status == 0 || result.status == 1 || result.status == 3)
            << "limit " << limit << ": status " << result.status << ": " << result.output;
        if (HasFailure()) break;
    }
    // The sweep must have crossed reads that failed, or it tested nothing.
    EXPECT_GT(outcomes[1], 10);
    EXPECT_TRUE(tmp.files().empty()) << "files left in the temporary directory: " << tmp.files().front();
}

INSTANTIATE_TEST_SUITE_P(Kernels, OutOfMemory,
                         testing::Values("path_free/accumulate_g2_O2.o", "generated_helpers_plain_g2_O2.o"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("Accumulate") : std::string("GeneratedHelpers");
                         });

}  // namespace
