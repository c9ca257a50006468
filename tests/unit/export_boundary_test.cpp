// No exception leaves an exported function. Allocation failures are forced
// at every allocation an export makes: this executable replaces the global
// operator new, which the shared library binds to as well, and fails the Nth
// allocation of one call for N = 1, 2, ... until a call gets through. Each
// failed call must end in a documented status, and the handle must take a
// good call afterwards. The same counting also pulls the dump directory away
// in the middle of a dump.
//
// Built as an executable of its own: the replacement would take the
// sanitizer's checking operator new away from the rest of the suite.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "finalizer/finalizer_writer.h"
#include "interface/container_writer.h"
#include "ocl_line_mapper.h"
#include "support/handle.h"
#include "support/temp_dir.h"

namespace {

// Constant-initialised, so it is in place before any static constructor
// allocates.
struct AllocationFault {
    bool armed = false;
    long count = 0;
    long at = 0;
    // Run at allocation `at` instead of failing it; null: throw bad_alloc.
    void (*action)() = nullptr;
};
AllocationFault fault;

void countAllocation() {
    if (!fault.armed || ++fault.count != fault.at) return;
    if (fault.action == nullptr) throw std::bad_alloc();
    fault.armed = false;
    fault.action();
    fault.armed = true;
}

void* allocate(std::size_t size) {
    countAllocation();
    if (void* memory = std::malloc(size != 0 ? size : 1)) return memory;
    throw std::bad_alloc();
}

void* allocateAligned(std::size_t size, std::align_val_t alignment) {
    countAllocation();
    void* memory = nullptr;
    const std::size_t align = static_cast<std::size_t>(alignment);
    if (::posix_memalign(&memory, align < sizeof(void*) ? sizeof(void*) : align, size != 0 ? size : 1) != 0)
        throw std::bad_alloc();
    return memory;
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocateAligned(size, alignment); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

namespace {

// The finalizer file writer; one place to follow it if it moves.
namespace finalizer_file = finalizer_debug_info;

using common::ByteArray;
using test_support::Handle;
using test_support::TempDir;

// Calls `call` with its Nth allocation failing (or running `action`), for
// N = 1, 2, ... until a call makes fewer than N allocations. `check` gets the
// status of every call that was hit, then `afterwards` runs with the fault
// disarmed. Returns the allocation count of the call that got through.
long hitEveryAllocation(const std::function<int32_t()>& call, const std::function<void(int32_t, long)>& check,
                        const std::function<void()>& afterwards = [] {}, void (*action)() = nullptr) {
    for (long n = 1;; ++n) {
        fault = AllocationFault{true, 0, n, action};
        const int32_t status = call();
        fault.armed = false;
        const bool hit = fault.count >= n;
        if (hit) {
            check(status, n);
        } else {
            EXPECT_EQ(status, OCL_DBG_SUCCESS) << "untouched call";
        }
        afterwards();
        if (!hit || ::testing::Test::HasFatalFailure()) return fault.count;
    }
}

ByteArray goodContainer() {
    finalizer_file::FinalizerFileWriter records(3);
    uint32_t base = 0x1000;
    for (const char* name : {"scale", "accumulate"}) {
        auto& function = records.function(name, base);
        for (uint32_t position = 0; position <= 0x200; position += 4) function.index(position, position);
        function.framePointer({{0x10, 0x200, finalizer_file::Location::reg(1)}});
        function.save(base + 0x20, {finalizer_file::Save::inReg(64, 4, 5)});
        base += 0x1000;
    }
    const ByteArray elf = test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/accumulate_g2_O2.o");
    return line_mapper::writeContainer({{"accumulate", elf, records.bytes()}});
}

// The table of a successful read: at least its header, with one kernel.
void expectTable(OclDbgLineMapper handle) {
    uint64_t size = 0;
    ASSERT_EQ(OclDbgGetLineMappings(handle, 0, nullptr, &size), OCL_DBG_SUCCESS);
    std::vector<unsigned char> table(size);
    ASSERT_EQ(OclDbgGetLineMappings(handle, size, table.data(), nullptr), OCL_DBG_SUCCESS);
    uint32_t kernels = 0;
    std::memcpy(&kernels, table.data() + 8, sizeof kernels);
    EXPECT_EQ(kernels, 1u);
}

TEST(ExportBoundary, CreatingAHandleWithoutMemoryGivesOutOfMemory) {
    OclDbgLineMapper handle = nullptr;
    const long allocations = hitEveryAllocation([&] { return OclDbgCreateLineMapper(&handle); },
                                                [&](int32_t status, long) {
                                                    EXPECT_EQ(status, OCL_DBG_OUT_OF_MEMORY);
                                                    EXPECT_EQ(handle, nullptr);
                                                });
    EXPECT_GE(allocations, 1);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(OclDbgReleaseLineMapper(handle), OCL_DBG_SUCCESS);
}

// Every allocation of a read: container copy, temporary files, the merge
// with its reader, writer and output, the mappings and the table.
TEST(ExportBoundary, AReadThatRunsOutOfMemoryFailsCleanlyAtEveryAllocation) {
    TempDir tmp;
    test_support::ScopedEnv env("TMPDIR", tmp.path());
    const ByteArray container = goodContainer();
    Handle handle;
    const long allocations = hitEveryAllocation(
        [&] { return OclDbgReadDebugInfo(handle.get(), container.data()); },
        [&](int32_t status, long n) {
            EXPECT_EQ(status, OCL_DBG_FAILED) << "allocation " << n;
            uint64_t size = 0;
            EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), OCL_DBG_NO_DATA) << n;
            // Neither the temporary files nor the unfinished merged file stay,
            // nor the merged file of the good read before.
            EXPECT_TRUE(tmp.files().empty()) << "allocation " << n << ": " << tmp.files().front();
        },
        [&] {
            ASSERT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), OCL_DBG_SUCCESS);
            expectTable(handle.get());
            EXPECT_EQ(tmp.files().size(), 1u);
        });
    EXPECT_GT(allocations, 100);
    RecordProperty("allocations", static_cast<int>(allocations));
}

// A kernel that fails in the output stage on its own, with an allocation
// failing on the way there or while the failure is reported: still -1, and
// the half-written merged file is gone.
TEST(ExportBoundary, AFailingReadThatAlsoRunsOutOfMemoryLeavesNothingBehind) {
    TempDir tmp;
    test_support::ScopedEnv env("TMPDIR", tmp.path());
    const ByteArray elf = test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/unknown_location_operation.o");
    finalizer_file::FinalizerFileWriter helper(3);
    helper.function("helper").index(0, 0);  // so that its variable is kept
    const ByteArray container = line_mapper::writeContainer({{"odd", elf, helper.bytes()}});
    Handle handle;
    long n = 1;
    for (;; ++n) {
        fault = AllocationFault{true, 0, n, nullptr};
        const int32_t status = OclDbgReadDebugInfo(handle.get(), container.data());
        fault.armed = false;
        EXPECT_EQ(status, OCL_DBG_FAILED) << "allocation " << n;
        EXPECT_TRUE(tmp.files().empty()) << "allocation " << n << ": " << tmp.files().front();
        if (fault.count < n || HasFailure()) break;
    }
    EXPECT_GT(n, 20);
}

// A handle that holds a good read, its merged file in a private temporary
// directory.
class AfterAGoodRead : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), OCL_DBG_SUCCESS); }

    TempDir tmp;
    test_support::ScopedEnv env{"TMPDIR", tmp.path()};
    const ByteArray container = goodContainer();
    Handle handle;
};

TEST_F(AfterAGoodRead, FetchingTheTableAllocatesNothing) {
    uint64_t size = 0;
    std::vector<unsigned char> table(4096);
    const auto noStatus = [](int32_t, long) { ADD_FAILURE() << "the fetch allocated"; };
    EXPECT_EQ(hitEveryAllocation([&] { return OclDbgGetLineMappings(handle.get(), 0, nullptr, &size); }, noStatus), 0);
    ASSERT_LE(size, table.size());
    EXPECT_EQ(hitEveryAllocation([&] { return OclDbgGetLineMappings(handle.get(), size, table.data(), &size); },
                                 noStatus),
              0);
}

const std::vector<std::string> dumpFiles{"accumulate.dbg", "accumulate.dbgelf", "accumulate.elf",
                                         "accumulate_line_mappings.txt"};

TEST_F(AfterAGoodRead, ADumpThatRunsOutOfMemoryFailsCleanlyAtEveryAllocation) {
    TempDir dump;
    const long allocations = hitEveryAllocation(
        [&] { return OclDbgDumpDebugData(handle.get(), dump.path().c_str()); },
        [&](int32_t status, long n) { EXPECT_EQ(status, OCL_DBG_FAILED) << "allocation " << n; },
        [&] {
            for (const std::string& name : dump.entries()) std::remove(dump.file(name).c_str());
            ASSERT_EQ(OclDbgDumpDebugData(handle.get(), dump.path().c_str()), OCL_DBG_SUCCESS);
            EXPECT_EQ(dump.entries(), dumpFiles);
            for (const std::string& name : dump.entries()) std::remove(dump.file(name).c_str());
        });
    EXPECT_GT(allocations, 4);
    expectTable(handle.get());
}

// Where the dump directory goes when it is pulled away, and where it came
// from; fixed before the dump so that moving it allocates nothing.
char dumpPath[4096];
char movedPath[4096];
void moveDumpDirectory() { (void)std::rename(dumpPath, movedPath); }

// The directory disappears at each allocation of the dump in turn: the dump
// finds no directory (-2), stops with -1 at the first file it cannot create,
// or has written them all.
TEST_F(AfterAGoodRead, ADumpDirectoryThatDisappearsMidwayFailsTheDump) {
    TempDir scratch;
    const std::string dump = scratch.file("dump");
    std::snprintf(dumpPath, sizeof dumpPath, "%s", dump.c_str());
    std::snprintf(movedPath, sizeof movedPath, "%s", scratch.file("moved").c_str());
    ASSERT_EQ(std::filesystem::create_directory(dump), true);
    int failed = 0;
    hitEveryAllocation(
        [&] { return OclDbgDumpDebugData(handle.get(), dumpPath); },
        [&](int32_t status, long n) {
            EXPECT_TRUE(status == OCL_DBG_INVALID_ARGUMENT || status == OCL_DBG_FAILED || status == OCL_DBG_SUCCESS)
                << n << ": " << status;
            if (status == OCL_DBG_FAILED) ++failed;
            // Nothing was written where the directory used to be.
            EXPECT_FALSE(std::filesystem::exists(dump)) << n;
        },
        [&] {
            std::filesystem::remove_all(movedPath);
            std::filesystem::create_directory(dump);
        },
        &moveDumpDirectory);
    EXPECT_GT(failed, 0);
    EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dumpPath), OCL_DBG_SUCCESS);
}

// A kernel whose dump files cannot be created: the name is longer than a
// file name may be, or passes through a plain file.
TEST(ExportBoundary, DumpFilesThatCannotBeCreatedFailTheDump) {
    TempDir dump;
    test_support::writeFileBytes(dump.file("plain"), {'x'});
    for (const std::string& name : {std::string(300, 'k'), std::string("plain/kernel")}) {
        SCOPED_TRACE(name.substr(0, 20));
        Handle handle;
        const ByteArray container = line_mapper::writeContainer({{name, {'e', 'l', 'f'}, {'f', 'i', 'n'}}});
        (void)OclDbgReadDebugInfo(handle.get(), container.data());  // the kernel stays either way
        EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dump.path().c_str()), OCL_DBG_FAILED);
        EXPECT_EQ(dump.entries(), std::vector<std::string>{"plain"});
    }
}

}  // namespace
