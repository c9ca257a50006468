// The status protocol of the five exported functions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ocl_line_mapper.h"
#include "support/container_builder.h"
#include "support/handle.h"
#include "support/temp_dir.h"

namespace {

using test_support::ContainerBuilder;
using test_support::Handle;

// Calls the exported C functions with null, bad and good input and checks the status they return,
// and for a refused fetch also that the caller's buffer and size stay as they were. The handle
// carries state from one call to the next, so the order of reads, fetches and dumps within a test
// decides what is expected. A container without kernels serves as good input: it reads
// successfully and gives a table of 12 bytes.
std::vector<unsigned char> emptyContainer() { return ContainerBuilder().bytes(); }

TEST(Exports, NullArgumentsGiveInvalidArgument) {
    EXPECT_EQ(OclDbgCreateLineMapper(nullptr), OCL_DBG_INVALID_ARGUMENT);
    auto container = emptyContainer();
    uint64_t size = 0;
    char buffer[16];
    // Apart from the null handle these calls are well formed, so the handle alone accounts for the
    // status.
    EXPECT_EQ(OclDbgReadDebugInfo(nullptr, container.data()), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(OclDbgGetLineMappings(nullptr, 0, nullptr, &size), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(OclDbgGetLineMappings(nullptr, sizeof buffer, buffer, nullptr), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(OclDbgDumpDebugData(nullptr, "/tmp"), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(OclDbgReleaseLineMapper(nullptr), OCL_DBG_INVALID_ARGUMENT);

    Handle handle;
    // This handle has not read anything, yet the answer is not OCL_DBG_NO_DATA: the arguments are
    // judged before the state.
    EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, nullptr), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(OclDbgDumpDebugData(handle.get(), nullptr), OCL_DBG_INVALID_ARGUMENT);
}

TEST(Exports, NoDataBeforeAReadAndAfterAFailedOne) {
    Handle handle;
    uint64_t size = 0;
    EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), OCL_DBG_NO_DATA);

    auto good = emptyContainer();
    ASSERT_EQ(OclDbgReadDebugInfo(handle.get(), good.data()), 0);
    EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), 0);

    // The builder's argument replaces the magic. The handle held a table until now, and the failed
    // read must drop it, not leave the old one to be fetched.
    auto bad = ContainerBuilder(0).bytes();
    EXPECT_EQ(OclDbgReadDebugInfo(handle.get(), bad.data()), OCL_DBG_FAILED);
    EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), OCL_DBG_NO_DATA);
    // A null container counts as a failed read, unlike a null handle, which is an invalid
    // argument.
    EXPECT_EQ(OclDbgReadDebugInfo(handle.get(), nullptr), OCL_DBG_FAILED);
    EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), OCL_DBG_NO_DATA);
}

TEST(Exports, SizeRulesOfTheFetch) {
    Handle handle;
    auto container = emptyContainer();
    ASSERT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), 0);
    container.assign(container.size(), 0xCC);  // the host may reuse its memory at once

    uint64_t size = 0;
    ASSERT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), 0);
    ASSERT_EQ(size, 12u);

    // Larger than the 12-byte table and filled with a pattern, so that a write past the table
    // shows.
    std::vector<unsigned char> buffer(32, 0x5A);
    const std::vector<unsigned char> untouched = buffer;
    struct Case {
        const char* what;
        uint64_t bufferSize;
        bool withBuffer;
        int32_t status;
    };
    const Case cases[] = {
        {"one byte short", 11, true, OCL_DBG_INVALID_ARGUMENT},
        {"buffer with size 0", 0, true, OCL_DBG_INVALID_ARGUMENT},
        {"no buffer but a size", 12, false, OCL_DBG_INVALID_ARGUMENT},
    };
    for (const Case& c : cases) {
        // 777 is a marker: a refused call must not store a size.
        uint64_t reported = 777;
        EXPECT_EQ(OclDbgGetLineMappings(handle.get(), c.bufferSize, c.withBuffer ? buffer.data() : nullptr,
                                        &reported),
                  c.status)
            << c.what;
        EXPECT_EQ(reported, 777u) << c.what;
        EXPECT_EQ(buffer, untouched) << c.what;
    }

    uint64_t reported = 0;
    ASSERT_EQ(OclDbgGetLineMappings(handle.get(), 12, buffer.data(), &reported), 0);
    EXPECT_EQ(reported, 12u);
    // The first four bytes are 0xDABBAD00 in little-endian order.
    const unsigned char header[12] = {0x00, 0xAD, 0xBB, 0xDA, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::memcmp(buffer.data(), header, 12), 0);
    // The first byte after the table still holds the fill pattern.
    EXPECT_EQ(buffer[12], 0x5A);
    // A buffer larger than the table is accepted, and the size pointer may be null when a buffer
    // is given.
    EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 32, buffer.data(), nullptr), 0);
}

TEST(Exports, DumpChecksTheDirectory) {
    Handle handle;
    test_support::TempDir dir;
    test_support::writeFileBytes(dir.file("plain"), {1, 2, 3});
    EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dir.file("plain").c_str()), OCL_DBG_INVALID_ARGUMENT);
    EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dir.file("missing").c_str()), OCL_DBG_INVALID_ARGUMENT);
    // A new handle has no kernels: nothing is written.
    EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dir.path().c_str()), 0);
    // The one entry is the plain file made above.
    EXPECT_EQ(dir.entries().size(), 1u);
}

TEST(Exports, AFailedMagicLeavesNothingToDump) {
    Handle handle;
    test_support::TempDir dir;
    auto bad = ContainerBuilder(0x12345678).kernel("k", "elf", "fin").bytes();
    EXPECT_EQ(OclDbgReadDebugInfo(handle.get(), bad.data()), OCL_DBG_FAILED);
    // The dump succeeds although the read failed: with the magic refused, the handle holds no
    // kernel to write.
    EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dir.path().c_str()), 0);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(Exports, ASecondReadReplacesTheFirst) {
    test_support::TempDir tmp;
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.path());
    Handle handle;
    // The first read fails on its merge but leaves its kernel for a dump.
    auto first = ContainerBuilder().kernel("old", "not an elf", "not a finalizer").bytes();
    EXPECT_EQ(OclDbgReadDebugInfo(handle.get(), first.data()), OCL_DBG_FAILED);
    auto second = emptyContainer();
    ASSERT_EQ(OclDbgReadDebugInfo(handle.get(), second.data()), 0);
    uint64_t size = 0;
    ASSERT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), 0);
    // 12 bytes is the size of the table without kernels.
    EXPECT_EQ(size, 12u);
    test_support::TempDir dump;
    EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dump.path().c_str()), 0);
    // An empty directory shows that the kernel "old" went with the second read.
    EXPECT_TRUE(dump.entries().empty());
}

}  // namespace
