// The debug data dump: four files per kernel, in name order.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "interface/line_mapper.h"
#include "ocl_line_mapper.h"
#include "support/container_builder.h"
#include "support/dwarf_oracles.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

using line_mapper::KernelDebugData;
using line_mapper::LineMapper;
using test_support::Plant;
using test_support::TempDir;

common::ByteArray bytes(const std::string& text) { return {text.begin(), text.end()}; }

void addTwoKernels(LineMapper& mapper) {
    mapper.kernels["b"] = KernelDebugData{bytes("elf-b"), bytes("fin-b"), {}};
    mapper.kernels["a"] = KernelDebugData{bytes("elf-a"), bytes("fin-a"), bytes("merged-a")};
    mapper.lineMappings["a"] = {{12, 5, 0x1a0, 3}, {7, 0, 0, 0}};
}

// The dump stops at the first file it cannot open and keeps what it wrote,
// so a directory in the place of each file in turn shows the order in which
// the files are written.
TEST(DebugDataDump, WritesFourFilesPerKernelInNameOrder) {
    const std::vector<std::string> order{"a.elf", "a.dbg", "a.dbgelf", "a_line_mappings.txt",
                                         "b.elf", "b.dbg", "b.dbgelf", "b_line_mappings.txt"};
    for (std::size_t blocked = 0; blocked < order.size(); ++blocked) {
        TempDir dir;
        std::filesystem::create_directory(dir.file(order[blocked]));
        LineMapper mapper;
        addTwoKernels(mapper);
        EXPECT_FALSE(mapper.dumpDebugData(dir.path() + "/")) << order[blocked];
        std::vector<std::string> expected(order.begin(), order.begin() + blocked + 1);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir.entries(), expected) << "blocked " << order[blocked];
    }

    TempDir dir;
    LineMapper mapper;
    addTwoKernels(mapper);
    ASSERT_TRUE(mapper.dumpDebugData(dir.path() + "/"));
    std::vector<std::string> all = order;
    std::sort(all.begin(), all.end());
    EXPECT_EQ(dir.entries(), all);
    EXPECT_EQ(test_support::readFileText(dir.file("a.elf")), "elf-a");
    EXPECT_EQ(test_support::readFileText(dir.file("a.dbg")), "fin-a");
    EXPECT_EQ(test_support::readFileText(dir.file("a.dbgelf")), "merged-a");
    EXPECT_EQ(test_support::readFileText(dir.file("b.dbgelf")), "");
    // The listing keeps the order of the records, which is not line order.
    EXPECT_EQ(test_support::readFileText(dir.file("a_line_mappings.txt")),
              "Source Line #, Column, File Index, Offset\n12, 5, 3, 0x1a0\n7, 0, 0, 0x0\n");
    EXPECT_EQ(test_support::readFileText(dir.file("b_line_mappings.txt")), "Source Line #, Column, File Index, Offset\n");
}

TEST(DebugDataDump, ExistingFilesAreReplaced) {
    TempDir dir;
    test_support::writeFileBytes(dir.file("a.elf"), bytes("a much longer old content"));
    LineMapper mapper;
    addTwoKernels(mapper);
    ASSERT_TRUE(mapper.dumpDebugData(dir.path() + "/"));
    EXPECT_EQ(test_support::readFileText(dir.file("a.elf")), "elf-a");
}

TEST(DebugDataDump, NamesWithASeparatorUseAnExistingSubdirectoryOnly) {
    TempDir dir;
    LineMapper mapper;
    mapper.kernels["a"] = KernelDebugData{bytes("1"), bytes("2"), {}};
    mapper.kernels["sub/k"] = KernelDebugData{bytes("3"), bytes("4"), {}};
    mapper.kernels["z"] = KernelDebugData{bytes("5"), bytes("6"), {}};
    EXPECT_FALSE(mapper.dumpDebugData(dir.path() + "/"));
    // Stopped at the missing subdirectory; what was written stays.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"a.dbg", "a.dbgelf", "a.elf", "a_line_mappings.txt"}));

    std::filesystem::create_directory(dir.file("sub"));
    EXPECT_TRUE(mapper.dumpDebugData(dir.path() + "/"));
    EXPECT_EQ(test_support::readFileText(dir.file("sub/k.elf")), "3");
    EXPECT_EQ(test_support::readFileText(dir.file("z.dbg")), "6");
}

TEST(DebugDataDump, NamesThatWouldLeaveTheDirectoryAreRefused) {
    for (const char* name : {"../escape", "sub/../../escape", "..", "/abs/path", "\\\\server\\share", "C:evil",
                             "a\\..\\..\\b"}) {
        TempDir parent;
        std::filesystem::create_directory(parent.file("dump"));
        std::filesystem::create_directory(parent.file("dump/sub"));
        LineMapper mapper;
        mapper.kernels[name] = KernelDebugData{bytes("x"), bytes("y"), {}};
        EXPECT_FALSE(mapper.dumpDebugData(parent.file("dump") + "/")) << name;
        EXPECT_EQ(parent.entries(), (std::vector<std::string>{"dump"})) << name;
        EXPECT_EQ(TempDir::countEntries(parent.file("dump")), 1) << name;
    }
    // Dots that are not a parent step are ordinary names.
    TempDir dir;
    LineMapper mapper;
    mapper.kernels["..k"] = KernelDebugData{bytes("x"), {}, {}};
    mapper.kernels["k.."] = KernelDebugData{bytes("y"), {}, {}};
    EXPECT_TRUE(mapper.dumpDebugData(dir.path() + "/"));
    EXPECT_EQ(test_support::readFileText(dir.file("..k.elf")), "x");
}

TEST(DebugDataDump, TheExportChecksThePathAndAddsTheSeparator) {
    TempDir dir;
    auto container = test_support::ContainerBuilder().kernel("k", "ELF", "not a finalizer").bytes();
    OclDbgLineMapper handle = nullptr;
    ASSERT_EQ(OclDbgCreateLineMapper(&handle), 0);
    // The merge fails, yet the dump writes what the read left: the kernel
    // with an empty merged file and a listing of the header alone.
    EXPECT_EQ(OclDbgReadDebugInfo(handle, container.data()), -1);
    for (const std::string& path : {dir.path(), dir.path() + "/"}) {
        EXPECT_EQ(OclDbgDumpDebugData(handle, path.c_str()), 0) << path;
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"k.dbg", "k.dbgelf", "k.elf", "k_line_mappings.txt"}));
        EXPECT_EQ(test_support::readFileText(dir.file("k.elf")), "ELF");
        EXPECT_EQ(test_support::readFileText(dir.file("k.dbgelf")), "");
    }
    test_support::writeFileBytes(dir.file("plain"), bytes("x"));
    EXPECT_EQ(OclDbgDumpDebugData(handle, dir.file("plain").c_str()), -2);
    EXPECT_EQ(OclDbgDumpDebugData(handle, dir.file("missing").c_str()), -2);
    EXPECT_EQ(OclDbgReleaseLineMapper(handle), 0);
}

TEST(DebugDataDump, ADirectoryWithoutWritePermissionFails) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into any directory";
    TempDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0500), 0);
    LineMapper mapper;
    addTwoKernels(mapper);
    EXPECT_FALSE(mapper.dumpDebugData(dir.path() + "/"));
}

bool isLoneRegularFile(const std::string& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

// Another user plants, in a dump directory everyone can write to, an entry
// at a dump file's name that leads elsewhere or blocks. The dump replaces it
// with a file of its own and reaches nothing outside.
TEST(DebugDataDump, ALinkOrFifoAtADumpNameIsReplacedNotWrittenThrough) {
    for (Plant kind : {Plant::symlink, Plant::danglingSymlink, Plant::hardLink, Plant::fifo}) {
        SCOPED_TRACE(test_support::plantName(kind));
        TempDir outside;
        const std::string victim = outside.file("victim");
        test_support::writeFileBytes(victim, bytes(test_support::victimText));
        test_support::SharedDirectory dump;
        test_support::plant(kind, dump.file("a.elf"), victim, true);

        LineMapper mapper;
        addTwoKernels(mapper);
        EXPECT_TRUE(mapper.dumpDebugData(dump.path() + "/"));
        EXPECT_TRUE(isLoneRegularFile(dump.file("a.elf")));
        EXPECT_EQ(test_support::readFileText(dump.file("a.elf")), "elf-a");
        EXPECT_EQ(test_support::readFileText(victim), test_support::victimText);
        EXPECT_EQ(outside.entries(), std::vector<std::string>{"victim"});
    }
}

// A kernel name's directory part must be a real directory below the dump
// directory: a link to a directory elsewhere, or anything that is no
// directory, stops the dump there.
TEST(DebugDataDump, ASubdirectoryThatIsNotARealDirectoryStopsTheDump) {
    for (Plant kind : {Plant::symlink, Plant::fifo, Plant::file}) {
        SCOPED_TRACE(test_support::plantName(kind));
        TempDir outside;
        test_support::SharedDirectory dump;
        test_support::plant(kind, dump.file("sub"), outside.path(), true);
        LineMapper mapper;
        mapper.kernels["sub/k"] = KernelDebugData{bytes("3"), bytes("4"), {}};
        EXPECT_FALSE(mapper.dumpDebugData(dump.path() + "/"));
        EXPECT_TRUE(outside.entries().empty());
    }
    // Nested real directories are walked down.
    TempDir dir;
    std::filesystem::create_directories(dir.file("one/two"));
    LineMapper mapper;
    mapper.kernels["one/two/k"] = KernelDebugData{bytes("3"), bytes("4"), {}};
    EXPECT_TRUE(mapper.dumpDebugData(dir.path() + "/"));
    EXPECT_EQ(test_support::readFileText(dir.file("one/two/k.dbg")), "4");
}

// Dumps `mapper` in a child whose files may not grow past `limit` bytes,
// as when the disk fills: the child's exit status is 0 when the dump
// reported the failure.
int dumpWithFileSizeLimit(const LineMapper& mapper, const std::string& directory, rlim_t limit) {
    pid_t child = fork();
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        rlimit size{limit, limit};
        if (setrlimit(RLIMIT_FSIZE, &size) != 0) _exit(2);
        _exit(mapper.dumpDebugData(directory) ? 1 : 0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// A disk that fills fails the dump; what was written before stays. Small
// files are still in the stream's buffer when the disk is full, so only the
// flush at close can tell; a large block fails while it is written.
TEST(DebugDataDump, AFullDiskFailsTheDump) {
    LineMapper small;
    small.kernels["a"] = KernelDebugData{bytes("1"), bytes("2"), bytes("3")};
    small.lineMappings["a"] = {{12, 5, 0x1a0, 3}, {7, 0, 0, 0}, {8, 1, 0x10, 0}};
    {
        SCOPED_TRACE("the listing fails when it is flushed");
        TempDir dir;
        EXPECT_EQ(dumpWithFileSizeLimit(small, dir.path() + "/", 48), 0);
        EXPECT_EQ(test_support::readFileText(dir.file("a.dbgelf")), "3");
    }

    LineMapper large;
    addTwoKernels(large);
    large.kernels["b"].mergedElf.assign(256 * 1024, 0x7f);
    {
        SCOPED_TRACE("a large block fails while it is written");
        TempDir dir;
        EXPECT_EQ(dumpWithFileSizeLimit(large, dir.path() + "/", 64 * 1024), 0);
        EXPECT_EQ(test_support::readFileText(dir.file("a.elf")), "elf-a");
    }

    // A real full file system where this test may mount one.
    struct SmallFileSystem {
        TempDir mountPoint;
        bool mounted = geteuid() == 0 &&
                       test_support::runCommand("mount -t tmpfs -o size=64k tmpfs '" + mountPoint.path() + "'").status == 0;
        ~SmallFileSystem() {
            if (mounted) (void)test_support::runCommand("umount '" + mountPoint.path() + "'");
        }
    } full;
    // Without the privilege to mount, the file size limit above stood in.
    if (!full.mounted) {
        RecordProperty("small_tmpfs", "not mounted");
        return;
    }
    EXPECT_FALSE(large.dumpDebugData(full.mountPoint.path() + "/"));
    EXPECT_EQ(test_support::readFileText(full.mountPoint.file("a.elf")), "elf-a");
}

}  // namespace
