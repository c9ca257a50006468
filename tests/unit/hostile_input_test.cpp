// Input and surroundings that a careless or hostile host could hand over:
// counts that lie, counts at the limit of their fields, and temporary and
// dump directories that cannot be written. Each reaches the library through
// its own entry points and must end in a clean failure, never a crash.
#include <gelf.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "finalizer/finalizer_reader.h"
#include "finalizer/finalizer_writer.h"
#include "interface/container_writer.h"
#include "interface/line_mapper.h"
#include "ocl_line_mapper.h"
#include "support/container_builder.h"
#include "support/elf_file.h"
#include "support/handle.h"
#include "support/temp_dir.h"

namespace {

using common::ByteArray;
using finalizer_debug_info::FunctionRecordList;
using test_support::ContainerBuilder;
using finalizer_debug_info::FinalizerFileWriter;
using test_support::Handle;
using finalizer_debug_info::Location;
using test_support::TempDir;

constexpr const char* finalizerTruncated = "Finalizer debug info file is truncated.";
constexpr const char* containerTruncated = "Debug info container is truncated ";

bool runningAsRoot() { return ::geteuid() == 0; }

// One kernel that merges when the temporary directory can be used.
ByteArray oneKernelContainer() {
    FinalizerFileWriter finalizer(3);
    uint32_t base = 0x1000;
    for (const char* name : {"scale", "accumulate"}) {
        auto& function = finalizer.function(name, base);
        for (uint32_t position = 0; position <= 0x200; position += 4) function.index(position, position);
        base += 0x1000;
    }
    const ByteArray elf = test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/accumulate_g4_O0.o");
    return line_mapper::writeContainer({{"accumulate", elf, finalizer.bytes()}});
}

// Counts far beyond the bytes that follow them, in the file that the merge
// reads and in a container that carries it.
TEST(HostileInput, LyingFinalizerCountsFailCleanlyFromAFileAndThroughTheRead) {
    std::vector<ByteArray> files;
    files.push_back(FinalizerFileWriter(1).functionCount(0xffff).bytes());
    for (int version : {1, 2, 3}) {
        FinalizerFileWriter file(version);
        file.function("f").offsetCount(0xffffffffu).indexCount(0xffffffffu).variableCount(0xffffffffu);
        files.push_back(file.bytes());
    }
    FinalizerFileWriter saves(3);
    saves.function("f").saveCount(0xffff).secondSaveCount(0xffff).raw(ByteArray(16, 0xff));
    files.push_back(saves.bytes());

    TempDir dir;
    for (const ByteArray& bytes : files) {
        SCOPED_TRACE(bytes.size());
        test_support::writeFileBytes(dir.file("lying.dbg"), bytes);
        FunctionRecordList records;
        try {
            finalizer_debug_info::readFinalizerDebugInfo(dir.file("lying.dbg"), records, 31);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), finalizerTruncated);
        }
        EXPECT_TRUE(records.empty());

        Handle handle;
        const ByteArray elf = test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/accumulate_g2_O0.o");
        const ByteArray container = line_mapper::writeContainer({{"k", elf, bytes}});
        EXPECT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), OCL_DBG_FAILED);
    }
}

// The largest counts that the 16-bit fields can hold, with every item
// behind them present, are read in full: no counter wraps or stops short.
TEST(HostileInput, SixteenBitCountsAtTheirLimitAreReadInFull) {
    constexpr uint32_t limit = 0xffff;
    FinalizerFileWriter manyFunctions(1);
    for (uint32_t i = 0; i < limit; ++i) manyFunctions.function("");
    FunctionRecordList records;
    const ByteArray functions = manyFunctions.bytes();
    finalizer_debug_info::parseFinalizerDebugInfo(functions.data(), functions.size(), records, 31);
    EXPECT_EQ(records.size(), limit);

    std::vector<finalizer_debug_info::Range> ranges(limit, {1, 2});
    std::vector<finalizer_debug_info::FrameRange> intervals(limit, {4, 8, Location::reg(3)});
    FinalizerFileWriter manyItems(3);
    auto& function = manyItems.function("f").framePointer(intervals);
    std::vector<finalizer_debug_info::ValueRange> valueRanges(limit, {1, 2, Location::reg(5)});
    function.variable("V7", valueRanges);
    for (uint32_t key = 0; key < limit; ++key) function.save(key, {});
    FinalizerFileWriter manyRanges(2);
    manyRanges.function("g").variable("V8", Location::reg(1), ranges);

    records.clear();
    for (const ByteArray& bytes : {manyItems.bytes(), manyRanges.bytes()}) {
        finalizer_debug_info::parseFinalizerDebugInfo(bytes.data(), bytes.size(), records, 31);
    }
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].callFrame.framePointerIntervals.size(), limit);
    EXPECT_EQ(records[0].callFrame.saveMap.size(), limit);
    ASSERT_NE(records[0].registerMap.lookup("V7"), nullptr);
    EXPECT_EQ(records[0].registerMap.lookup("V7")->size(), limit);
    ASSERT_NE(records[1].registerMap.lookup("V8"), nullptr);
    EXPECT_EQ(records[1].registerMap.lookup("V8")->size(), limit);
}

// Sizes whose sum passes 32 bits, and a kernel count far past a small
// buffer: the bounded read stops at the end of the buffer. The entries
// before the one that passes it stay, as after any failed read.
TEST(HostileInput, ContainerCountsAndSizesPastASmallBufferAreRefused) {
    struct Case {
        const char* what;
        ByteArray bytes;
        std::size_t kernelsLeft;
        const char* where;
    };
    ByteArray wrapping = ContainerBuilder().kernel("a", "elf", "fin").count(2).bytes();
    for (int field = 0; field < 3; ++field) wrapping.insert(wrapping.end(), {0xff, 0xff, 0xff, 0xff});
    const Case cases[] = {
        {"kernel count 0xffffffff", ContainerBuilder().kernel("a", "elf", "fin").count(0xffffffffu).bytes(), 1,
         "at byte 48: the sizes of kernel entry 2 of 4294967295 would end at byte 60."},
        {"header only, many kernels", ContainerBuilder().count(0x10000).bytes(), 0,
         "at byte 28: the sizes of kernel entry 1 of 65536 would end at byte 40."},
        {"three sizes of 0xffffffff", wrapping, 1,
         "at byte 60: the name of kernel entry 2 of 2 would end at byte 4294967355."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        line_mapper::LineMapper mapper;
        std::string error;
        EXPECT_EQ(mapper.read(c.bytes.data(), c.bytes.size(), &error), -1);
        EXPECT_EQ(error, std::string(containerTruncated) + c.where);
        EXPECT_EQ(mapper.kernels.size(), c.kernelsLeft);
        EXPECT_FALSE(mapper.hasData);
    }
}

TEST(HostileInput, ADumpIntoADirectoryWithoutWritePermissionFails) {
    if (runningAsRoot()) GTEST_SKIP() << "running as root, which ignores directory permissions";
    TempDir scratch;
    test_support::ScopedEnv env("TMPDIR", scratch.path());
    Handle handle;
    const ByteArray container = oneKernelContainer();
    ASSERT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), 0);
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dir.path().c_str()), OCL_DBG_FAILED);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
    EXPECT_TRUE(dir.entries().empty());
}

// Kernel names that would put dump files outside the directory the host
// named: the dump refuses them and writes nothing anywhere. The absolute
// name points into the test's own directory, so a slip would be seen there.
TEST(HostileInput, KernelNamesThatLeaveTheDumpDirectoryAreRefused) {
    TempDir dir;
    const std::string dumpDir = dir.file("dump");
    ASSERT_EQ(::mkdir(dumpDir.c_str(), 0700), 0);
    for (const std::string& name :
         {std::string("../escape"), std::string("inner/../../escape"), std::string(".."), dir.file("absolute"),
          std::string("..\\escape"), std::string("C:escape")}) {
        SCOPED_TRACE(name);
        Handle handle;
        const ByteArray container = ContainerBuilder().kernel(name, "elf", "fin").bytes();
        (void)OclDbgReadDebugInfo(handle.get(), container.data());  // the kernel stays either way
        EXPECT_EQ(OclDbgDumpDebugData(handle.get(), dumpDir.c_str()), OCL_DBG_FAILED);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"dump"});
        EXPECT_TRUE(std::filesystem::is_empty(dumpDir));
    }
}

// With TMPDIR set to `tmpdir`, reading a one-kernel container fails and
// leaves no file in `dir` nor in `tmpdir`.
void expectReadFailsAndLeavesNothing(const TempDir& dir, const std::string& tmpdir) {
    const ByteArray container = oneKernelContainer();
    const std::vector<std::string> before = dir.entries();
    {
        test_support::ScopedEnv env("TMPDIR", tmpdir);
        Handle handle;
        EXPECT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), OCL_DBG_FAILED);
        uint64_t size = 0;
        EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), OCL_DBG_NO_DATA);
    }
    EXPECT_EQ(dir.entries(), before);
    std::error_code ignored;
    if (std::filesystem::is_directory(tmpdir, ignored)) {
        EXPECT_TRUE(std::filesystem::is_empty(tmpdir));
    }
}

TEST(HostileInput, AnUnusableTemporaryDirectoryFailsTheRead) {
    {
        // The same read succeeds where the files can be written.
        TempDir usable;
        test_support::ScopedEnv env("TMPDIR", usable.path());
        Handle handle;
        const ByteArray container = oneKernelContainer();
        ASSERT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), 0);
    }
    struct Case {
        const char* what;
        std::string (*tmpdir)(const TempDir& dir);
    };
    const Case cases[] = {
        {"missing", [](const TempDir& dir) { return dir.file("missing"); }},
        {"a regular file",
         [](const TempDir& dir) {
             test_support::writeFileBytes(dir.file("plain"), {'x'});
             return dir.file("plain");
         }},
        {"4000 characters",
         [](const TempDir& dir) { return dir.path() + "/" + std::string(4000 - dir.path().size() - 1, 'L'); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string tmpdir = c.tmpdir(dir);
        expectReadFailsAndLeavesNothing(dir, tmpdir);
    }
}

// A kernel's ELF file that claims what its bytes do not hold: the read
// fails and leaves no file behind, merged or temporary.
TEST(HostileInput, ForgedKernelFilesFailTheReadAndLeaveNothing) {
    const std::string object = LINEMAP_FIXTURE_DIR "/accumulate_g4_O0.o";
    ByteArray forgedText = test_support::readFileBytes(object);
    {
        // .text's sh_size, in the 64-bit header of its section, becomes 2^62.
        test_support::ElfFile elf(object);
        GElf_Ehdr header;
        std::size_t names = 0;
        ASSERT_NE(gelf_getehdr(elf.get(), &header), nullptr);
        ASSERT_EQ(elf_getshdrstrndx(elf.get(), &names), 0);
        std::size_t text = 0;
        for (Elf_Scn* section = elf_nextscn(elf.get(), nullptr); section != nullptr && text == 0;
             section = elf_nextscn(elf.get(), section)) {
            GElf_Shdr shdr;
            const char* name = gelf_getshdr(section, &shdr) ? elf_strptr(elf.get(), names, shdr.sh_name) : nullptr;
            if (name != nullptr && std::string(name) == ".text") text = elf_ndxscn(section);
        }
        ASSERT_NE(text, 0u);
        const std::size_t size = header.e_shoff + text * header.e_shentsize + offsetof(Elf64_Shdr, sh_size);
        for (int i = 0; i < 8; ++i) forgedText.at(size + i) = static_cast<unsigned char>((uint64_t{1} << 62) >> (8 * i));
    }
    FinalizerFileWriter rows(3);
    auto& f = rows.function("f", 0x1000);
    for (uint32_t position = 0; position <= 0x10; position += 4) f.index(position, position);
    const struct {
        const char* what;
        ByteArray elf;
        ByteArray finalizer;
    } cases[] = {
        {".text past the end of the file", forgedText, FinalizerFileWriter(3).bytes()},
        {"a line row naming no file", test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/rows_naming_no_file.o"),
         rows.bytes()},
        {"100,000 nested DIEs", test_support::readFileBytes(LINEMAP_FIXTURE_DIR "/deep_nesting.o"),
         FinalizerFileWriter(3).bytes()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir tmpdir;
        test_support::ScopedEnv env("TMPDIR", tmpdir.path());
        {
            Handle handle;
            const ByteArray container = line_mapper::writeContainer({{"k", c.elf, c.finalizer}});
            EXPECT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), OCL_DBG_FAILED);
        }
        EXPECT_TRUE(tmpdir.files().empty());
    }
}

TEST(HostileInput, ATemporaryDirectoryWithoutWritePermissionFailsTheRead) {
    if (runningAsRoot()) GTEST_SKIP() << "running as root, which ignores directory permissions";
    TempDir dir;
    const std::string locked = dir.file("locked");
    ASSERT_EQ(::mkdir(locked.c_str(), 0500), 0);
    expectReadFailsAndLeavesNothing(dir, locked);
}

}  // namespace
