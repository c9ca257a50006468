// Temporary files and merged files of the per-kernel merge driver.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "dwarf_input/shared_library_state.h"
#include "finalizer/finalizer_writer.h"
#include "interface/line_mapper.h"
#include "interface/merged_elf_files.h"
#include "interface/temp_file.h"
#include "ocl_line_mapper.h"
#include "platform/platform.h"
#include "support/container_builder.h"
#include "support/dwarf_oracles.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

using test_support::ContainerBuilder;
using finalizer_debug_info::FinalizerFileWriter;
using test_support::Plant;

constexpr Plant everyPlant[] = {Plant::symlink, Plant::danglingSymlink, Plant::hardLink, Plant::fifo, Plant::file};

std::string fixtureBytes(const std::string& name) {
    auto bytes = test_support::readFileBytes(std::string(LINEMAP_FIXTURE_DIR) + "/" + name);
    return {bytes.begin(), bytes.end()};
}

std::string finalizerFor(std::initializer_list<const char*> functions) {
    FinalizerFileWriter file(3);
    uint32_t base = 0x1000;
    for (const char* name : functions) {
        auto& function = file.function(name, base);
        for (uint32_t position = 0; position <= 0x200; position += 4) function.index(position, position);
        base += 0x1000;
    }
    auto bytes = file.bytes();
    return {bytes.begin(), bytes.end()};
}

std::vector<unsigned char> twoKernelContainer() {
    const std::string elf = fixtureBytes("accumulate_g2_O0.o");
    const std::string finalizer = finalizerFor({"scale", "accumulate"});
    return ContainerBuilder().kernel("k2", elf, finalizer).kernel("k1", elf, finalizer).bytes();
}

// Name numbers chosen by the test, so that it knows every name before the
// library uses it; taken in turn, from the start again when they run out.
class ScopedNameNumbers {
public:
    explicit ScopedNameNumbers(std::vector<uint32_t> numbers) {
        list() = std::move(numbers);
        next() = 0;
        line_mapper::setNameNumbersForTesting(&take);
    }
    ~ScopedNameNumbers() { line_mapper::setNameNumbersForTesting(nullptr); }
    ScopedNameNumbers(const ScopedNameNumbers&) = delete;
    ScopedNameNumbers& operator=(const ScopedNameNumbers&) = delete;
    static std::size_t taken() { return next(); }

private:
    static std::vector<uint32_t>& list() {
        static std::vector<uint32_t> numbers;
        return numbers;
    }
    static std::size_t& next() {
        static std::size_t position = 0;
        return position;
    }
    static uint32_t take() { return list()[next()++ % list().size()]; }
};

std::string elfName(uint32_t number) {
    char name[32];
    std::snprintf(name, sizeof name, "tmp%x.elf", number);
    return name;
}

mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

// The private directory a file was created in, with its separator.
std::string directoryOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// "linemap-XXXXXX/tmp<hex>.elf" and the like, below the temporary directory.
const std::string privateName = "linemap-[A-Za-z0-9]{6}/tmp[0-9a-f]{5,6}\\.elf";

TEST(TempFile, NamesFollowTheRuleAndTheFileGoesWithTheObject) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    std::string path;
    {
        line_mapper::TempFile file("abc", 3);
        path = file.path();
        EXPECT_TRUE(std::regex_match(path, std::regex(dir.path() + "/" + privateName))) << path;
        EXPECT_EQ(test_support::readFileText(path), "abc");
    }
    EXPECT_TRUE(dir.files().empty());
}

// Every file goes into one directory of the process's own, which only its
// user can enter, and which is checked before each use: one that was
// removed, swapped for a link or opened to others is left as it is (nothing
// is written through the link) and a new one made beside it.
TEST(PrivateDirectory, OnlyTheUserCanEnterItAndATamperedOneIsReplaced) {
    struct Case {
        const char* what;
        void (*tamper)(const std::string& directory, const std::string& elsewhere);
    };
    const Case cases[] = {
        {"untouched", [](const std::string&, const std::string&) {}},
        {"removed", [](const std::string& d, const std::string&) { ASSERT_EQ(rmdir(d.c_str()), 0); }},
        {"swapped for a link",
         [](const std::string& d, const std::string& elsewhere) {
             ASSERT_EQ(rename(d.c_str(), (elsewhere + "/moved").c_str()), 0);
             ASSERT_EQ(symlink(elsewhere.c_str(), d.substr(0, d.size() - 1).c_str()), 0);
         }},
        {"opened to others", [](const std::string& d, const std::string&) { ASSERT_EQ(chmod(d.c_str(), 0777), 0); }},
        {"readable by the group", [](const std::string& d, const std::string&) { ASSERT_EQ(chmod(d.c_str(), 0750), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        test_support::TempDir elsewhere;
        test_support::ScopedEnv tmp("TMPDIR", dir.path());
        std::string first;
        {
            line_mapper::TempFile file("abc", 3);
            first = directoryOf(file.path());
        }
        struct stat info {};
        ASSERT_EQ(lstat(first.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode, S_IFDIR | 0700);
        EXPECT_EQ(info.st_uid, geteuid());
        c.tamper(first, elsewhere.path());
        if (HasFatalFailure()) return;
        line_mapper::TempFile second("def", 3);
        const bool untouched = std::string(c.what) == "untouched";
        EXPECT_EQ(directoryOf(second.path()) == first, untouched) << second.path();
        EXPECT_TRUE(std::regex_match(second.path(), std::regex(dir.path() + "/" + privateName))) << second.path();
        EXPECT_EQ(modeOf(directoryOf(second.path())), S_IFDIR | 0700);
        const std::vector<std::string> expectedElsewhere =
            std::string(c.what) == "swapped for a link" ? std::vector<std::string>{"moved"} : std::vector<std::string>{};
        EXPECT_EQ(elsewhere.entries(), expectedElsewhere);
    }
}

// A name planted by someone else in the shared directory (a file or a
// link) is never opened: creation is exclusive, and the driver draws again.
TEST(TempFile, ANameInUseIsNeverOpened) {
    test_support::TempDir dir;
    test_support::writeFileBytes(dir.file("planted"), {'o', 'l', 'd'});
    ASSERT_EQ(symlink(dir.file("planted").c_str(), dir.file("link").c_str()), 0);
    for (const char* name : {"planted", "link"}) {
        std::FILE* stream = nullptr;
        EXPECT_EQ(platform::createExclusive(dir.file(name), &stream), platform::CreateResult::exists) << name;
        EXPECT_EQ(stream, nullptr);
    }
    EXPECT_EQ(test_support::readFileText(dir.file("planted")), "old");
}

TEST(MergeDriver, OnlyTheMergedFilesRemainAfterASuccessfulRead) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const std::size_t before = line_mapper::mergedElfFiles.paths().size();
    line_mapper::LineMapper mapper;
    auto container = twoKernelContainer();
    std::string error;
    ASSERT_EQ(mapper.read(container.data(), container.size(), &error), 0) << error;

    const auto& paths = line_mapper::mergedElfFiles.paths();
    ASSERT_EQ(paths.size(), before + 2);
    auto files = dir.files();
    ASSERT_EQ(files.size(), 2u);
    for (const std::string& file : files) {
        EXPECT_TRUE(std::regex_match(file, std::regex(privateName + "\\.dbgelf"))) << file;
    }
    // k1 sorts first, so it was merged first.
    EXPECT_EQ(mapper.kernels.at("k1").mergedElf, test_support::readFileBytes(paths[before]));
    EXPECT_EQ(mapper.kernels.at("k2").mergedElf, test_support::readFileBytes(paths[before + 1]));
}

TEST(MergeDriver, AFailingFirstKernelLeavesNoTemporaryFileAndStopsTheRead) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const std::size_t before = line_mapper::mergedElfFiles.paths().size();
    const std::string elf = fixtureBytes("accumulate_g2_O0.o");
    auto container = ContainerBuilder()
                         .kernel("a", elf, "not a finalizer file")
                         .kernel("b", elf, finalizerFor({"accumulate"}))
                         .bytes();
    line_mapper::LineMapper mapper;
    std::string error;
    EXPECT_EQ(mapper.read(container.data(), container.size(), &error), -1);
    EXPECT_EQ(error, "Unable to merge debug info for a. Incorrect magic number");
    EXPECT_FALSE(mapper.hasData);
    EXPECT_TRUE(dir.files().empty());
    // The failed kernel's merged file went with it, and so did its entry:
    // the name is free again, and whatever takes it is not deleted at unload.
    EXPECT_EQ(line_mapper::mergedElfFiles.paths().size(), before);
    EXPECT_EQ(mapper.lineMappings.count("a"), 1u);
    EXPECT_EQ(mapper.lineMappings.count("b"), 0u);
}

TEST(MergeDriver, ATemporaryDirectoryThatCannotBeUsedFailsTheRead) {
    test_support::TempDir dir;
    for (const std::string& tmpdir : {dir.file("missing"), std::string(4000, 'x')}) {
        test_support::ScopedEnv tmp("TMPDIR", tmpdir);
        line_mapper::LineMapper mapper;
        auto container = twoKernelContainer();
        EXPECT_EQ(mapper.read(container.data(), container.size()), -1);
    }
    EXPECT_TRUE(dir.entries().empty());
}

// A handle's merged files go when it lets them go: a new read replaces
// them, a failed read takes its own and the earlier ones, the release takes
// the rest. Other handles keep theirs.
TEST(MergeDriver, AHandlesMergedFilesGoWithItsNextReadAndItsRelease) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const std::vector<unsigned char> container = twoKernelContainer();
    const std::string elf = fixtureBytes("accumulate_g2_O0.o");
    const std::vector<unsigned char> failing = ContainerBuilder()
                                                   .kernel("a", elf, finalizerFor({"scale", "accumulate"}))
                                                   .kernel("b", elf, "not a finalizer file")
                                                   .bytes();
    line_mapper::LineMapper other;
    ASSERT_EQ(other.read(container.data(), container.size()), 0);
    const std::vector<std::string> othersFiles = dir.files();
    ASSERT_EQ(othersFiles.size(), 2u);
    {
        line_mapper::LineMapper mapper;
        for (int round = 0; round < 3; ++round) {
            ASSERT_EQ(mapper.read(container.data(), container.size()), 0);
            EXPECT_EQ(dir.files().size(), 4u) << "round " << round;
        }
        // "a" merges before "b" fails; its merged bytes stay for the dump.
        EXPECT_EQ(mapper.read(failing.data(), failing.size()), -1);
        EXPECT_FALSE(mapper.kernels.at("a").mergedElf.empty());
        EXPECT_EQ(dir.files(), othersFiles);
        ASSERT_EQ(mapper.read(container.data(), container.size()), 0);
        EXPECT_EQ(dir.files().size(), 4u);
    }
    EXPECT_EQ(dir.files(), othersFiles);
}

// What no handle let go of goes when the library is unloaded, and with it
// the private directory: a child loads the library, reads, and unloads it.
TEST(MergeDriver, MergedFilesAreDeletedWhenTheLibraryIsUnloaded) {
    test_support::TempDir dir;
    auto container = twoKernelContainer();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        setenv("TMPDIR", dir.path().c_str(), 1);
        void* library = dlopen(LINEMAP_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) _exit(10);
        auto create = reinterpret_cast<decltype(&OclDbgCreateLineMapper)>(dlsym(library, "OclDbgCreateLineMapper"));
        auto read = reinterpret_cast<decltype(&OclDbgReadDebugInfo)>(dlsym(library, "OclDbgReadDebugInfo"));
        auto release =
            reinterpret_cast<decltype(&OclDbgReleaseLineMapper)>(dlsym(library, "OclDbgReleaseLineMapper"));
        OclDbgLineMapper handle = nullptr;
        if (create(&handle) != 0 || read(handle, container.data()) != 0) _exit(11);
        if (dir.files().size() != 2) _exit(12);
        if (release(handle) != 0 || !dir.files().empty()) _exit(13);
        // A handle the host never releases.
        if (create(&handle) != 0 || read(handle, container.data()) != 0) _exit(14);
        if (dir.files().size() != 2) _exit(15);
        dlclose(library);
        // The test binary links the library too, so dlclose does not unload
        // it: a normal exit runs the unload clean-up.
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(dir.entries().empty());
}

// Whatever stands at either name of the pair (the ELF file or its merged
// file beside it; in the private directory, a file the process made
// before) makes the constructor draw again; the entry is left as it was,
// and both files it creates are the owner's alone.
TEST(TempFile, AnEntryAtEitherNameOfThePairMakesItDrawAgain) {
    for (Plant kind : everyPlant) {
        for (const char* suffix : {"", ".dbgelf"}) {
            SCOPED_TRACE(std::string(test_support::plantName(kind)) + " at the name + '" + suffix + "'");
            test_support::TempDir dir;
            test_support::ScopedEnv tmp("TMPDIR", dir.path());
            test_support::writeFileBytes(dir.file("victim"), {'v', 'i', 'c', 't', 'i', 'm'});
            const std::string own = line_mapper::privateDirectories().current();
            const std::string planted = own + elfName(0x10000) + suffix;
            test_support::plant(kind, planted, dir.file("victim"), false);
            ScopedNameNumbers numbers({0x10000, 0x10001});
            {
                line_mapper::TempFile file("abc", 3, ".dbgelf");
                EXPECT_EQ(file.path(), own + elfName(0x10001));
                EXPECT_EQ(file.companionPath(), file.path() + ".dbgelf");
                EXPECT_EQ(test_support::readFileText(file.path()), "abc");
                EXPECT_EQ(modeOf(file.path()), S_IFREG | 0600);
                EXPECT_EQ(modeOf(file.companionPath()), S_IFREG | 0600);
                EXPECT_TRUE(test_support::stillPlanted(kind, planted, dir.file("victim")));
                // The planted entry, the file and its companion: the half of
                // the first pair that could be created went again.
                EXPECT_EQ(test_support::TempDir::countEntries(own), 3);
            }
            EXPECT_TRUE(test_support::stillPlanted(kind, planted, dir.file("victim")));
        }
    }
}

// When every name drawn is taken the constructor gives up: it leaves no
// file of its own, deletes nobody's, and opens nothing that was there.
TEST(TempFile, RunningOutOfNamesFailsAndTouchesNoOnesFile) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    test_support::writeFileBytes(dir.file("victim"), {'v', 'i', 'c', 't', 'i', 'm'});
    const std::string own = line_mapper::privateDirectories().current();
    const std::vector<uint32_t> taken{0x10000, 0x10001, 0x10002};
    test_support::plant(Plant::symlink, own + elfName(taken[0]), dir.file("victim"), false);
    test_support::plant(Plant::fifo, own + elfName(taken[1]) + ".dbgelf", "", false);
    test_support::plant(Plant::file, own + elfName(taken[2]), "", false);
    const std::vector<std::string> before = dir.files();
    ScopedNameNumbers numbers(taken);
    try {
        line_mapper::TempFile file("abc", 3, ".dbgelf");
        ADD_FAILURE() << "created " << file.path();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), line_mapper::temp_file_messages::noFreeName);
    }
    EXPECT_EQ(ScopedNameNumbers::taken(), static_cast<std::size_t>(line_mapper::maxNameDraws));
    EXPECT_EQ(dir.files(), before);
    EXPECT_TRUE(test_support::stillPlanted(Plant::symlink, own + elfName(taken[0]), dir.file("victim")));
    EXPECT_TRUE(test_support::stillPlanted(Plant::fifo, own + elfName(taken[1]) + ".dbgelf", ""));
    EXPECT_TRUE(test_support::stillPlanted(Plant::file, own + elfName(taken[2]), ""));
}

// Another local user plants, in a shared sticky directory like /tmp, a link
// to a file of ours, a FIFO and a file of their own at both names of every
// pair the read will draw; the read merges as in a clean directory, since
// its files are in its private directory, which the other user can neither
// list nor write to.
TEST(MergeDriver, NamesPlantedByAnotherUserAreNeitherOpenedNorDeleted) {
    if (test_support::otherUserPrefix().empty()) GTEST_SKIP() << "needs root and setpriv or runuser";
    test_support::SharedDirectory shared;
    auto container = twoKernelContainer();

    line_mapper::LineMapper clean;
    {
        test_support::TempDir dir;
        test_support::ScopedEnv tmp("TMPDIR", dir.path());
        ASSERT_EQ(clean.read(container.data(), container.size()), 0);
    }

    const std::string victim = shared.file("victim");
    test_support::writeFileBytes(victim, {'v', 'i', 'c', 't', 'i', 'm'});
    ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
    struct Planted {
        Plant kind;
        std::string path;
    };
    std::vector<Planted> planted;
    std::vector<uint32_t> numbers;
    uint32_t number = 0x10000;
    for (Plant kind : {Plant::symlink, Plant::danglingSymlink, Plant::fifo, Plant::file}) {
        for (const char* suffix : {".dbgelf", ""}) {
            planted.push_back({kind, shared.file(elfName(number) + suffix)});
            test_support::plant(kind, planted.back().path, victim, true);
        }
        numbers.push_back(number++);
    }

    test_support::ScopedEnv tmp("TMPDIR", shared.path());
    ScopedNameNumbers draws(numbers);
    line_mapper::LineMapper mapper;
    std::string error;
    ASSERT_EQ(mapper.read(container.data(), container.size(), &error), 0) << error;
    EXPECT_EQ(mapper.table, clean.table);
    for (const Planted& entry : planted) {
        EXPECT_TRUE(test_support::stillPlanted(entry.kind, entry.path, victim)) << entry.path;
    }
    std::string directory;
    for (const std::string& path : line_mapper::mergedElfFiles.paths()) {
        if (path.compare(0, shared.path().size(), shared.path()) != 0) continue;
        EXPECT_EQ(modeOf(path), S_IFREG | 0600) << path;
        directory = directoryOf(path);
    }
    ASSERT_FALSE(directory.empty());
    const test_support::CommandResult intruder = test_support::runCommand(
        test_support::otherUserPrefix() + "sh -c 'ls " + directory + " || touch " + directory + "x'");
    EXPECT_NE(intruder.status, 0);
    EXPECT_EQ(test_support::TempDir::countEntries(directory), 2);
}

// A read whose every draw is taken fails that kernel with its own cause and
// leaves the directory as it found it.
TEST(MergeDriver, AReadThatFindsEveryNameTakenFailsWithoutTouchingThem) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const std::string own = line_mapper::privateDirectories().current();
    test_support::plant(Plant::file, own + elfName(0x10000) + ".dbgelf", "", false);
    const std::vector<std::string> before = dir.files();
    ScopedNameNumbers numbers({0x10000});
    line_mapper::LineMapper mapper;
    auto container = twoKernelContainer();
    std::string error;
    EXPECT_EQ(mapper.read(container.data(), container.size(), &error), -1);
    EXPECT_EQ(error, std::string("Unable to merge debug info for k1. ") + line_mapper::temp_file_messages::noFreeName);
    EXPECT_EQ(dir.files(), before);
    EXPECT_EQ(test_support::readFileText(own + elfName(0x10000) + ".dbgelf"), test_support::plantedText);
}

// Names come back once the ELF file of an earlier kernel is deleted; the
// merged file beside it stays, and a later kernel that draws the number
// again must not take it over. Each kernel's finalizer file places its
// code elsewhere, so each merged file is different.
TEST(MergeDriver, TwoThousandKernelsEachKeepTheirOwnMergedFile) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const std::string elf = fixtureBytes("accumulate_g2_O0.o");
    ContainerBuilder builder;
    constexpr int kernelCount = 2000;
    for (int k = 0; k < kernelCount; ++k) {
        FinalizerFileWriter file(3);
        for (const char* function : {"scale", "accumulate"}) {
            auto& record = file.function(function, 0x1000 * static_cast<uint32_t>(k + 1));
            for (uint32_t position = 0; position <= 0x200; position += 4) record.index(position, position);
        }
        auto bytes = file.bytes();
        char name[16];
        std::snprintf(name, sizeof name, "k%04d", k);
        builder.kernel(name, elf, std::string(bytes.begin(), bytes.end()));
    }
    auto container = builder.bytes();
    // Far fewer numbers than two per kernel: they come round again and again.
    std::vector<uint32_t> numbers;
    for (uint32_t n = 0; n < 2500; ++n) numbers.push_back(0x10000 + n);
    ScopedNameNumbers draws(numbers);

    const std::size_t before = line_mapper::mergedElfFiles.paths().size();
    line_mapper::LineMapper mapper;
    std::string error;
    ASSERT_EQ(mapper.read(container.data(), container.size(), &error), 0) << error;
    const std::vector<std::string> all = line_mapper::mergedElfFiles.paths();
    const std::vector<std::string> paths(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    ASSERT_EQ(paths.size(), static_cast<std::size_t>(kernelCount));
    EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()).size(), paths.size());
    EXPECT_EQ(dir.files().size(), paths.size());
    int kernel = 0;
    for (const auto& [name, data] : mapper.kernels) {
        ASSERT_FALSE(data.mergedElf.empty()) << name;
        EXPECT_EQ(test_support::readFileBytes(paths[kernel++]), data.mergedElf) << name;
    }
}

// A child forked after a read shares the parent's list of merged files; its
// exit runs the unload clean-up, which must leave the parent's files alone
// and delete only those the child made.
TEST(MergeDriver, AForkedChildsExitLeavesItsParentsMergedFiles) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    auto container = twoKernelContainer();
    line_mapper::LineMapper mapper;
    ASSERT_EQ(mapper.read(container.data(), container.size()), 0);
    const std::vector<std::string> parentFiles = dir.files();
    ASSERT_EQ(parentFiles.size(), 2u);

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        line_mapper::LineMapper own;
        if (own.read(container.data(), container.size()) != 0) _exit(10);
        // In a directory of its own.
        if (dir.files().size() != 4 || dir.entries().size() != 2) _exit(11);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(dir.files(), parentFiles);
    EXPECT_EQ(dir.entries().size(), 1u);
}

// Forks a child that reads `container` on a handle of its own; a child that
// waits for ever is ended by its alarm. Empty when the child's read
// succeeded, else how the child ended.
std::string readInForkedChild(const std::vector<unsigned char>& container) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        alarm(60);
        int code = 0;
        {
            line_mapper::LineMapper mapper;
            code = mapper.read(container.data(), container.size()) == 0 ? 0 : 10;
        }
        std::exit(code);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return "no wait";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
}

// A host forks while other threads of its own merge: the child starts with
// no lock of the library held by a thread it does not have, and its own
// read goes through (a child that waits for ever is ended by its alarm).
// The other threads read a container of many kernels over and over, each
// on a handle of its own, so that nearly every fork falls into their
// merges, with temporary files and libdwarf instances being made.
TEST(MergeDriver, AChildForkedDuringAnotherThreadsMergeCanRead) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const std::string elf = fixtureBytes("accumulate_g2_O0.o");
    ContainerBuilder builder;
    for (int k = 0; k < 100; ++k) builder.kernel("k" + std::to_string(k), elf, finalizerFor({"scale", "accumulate"}));
    const std::vector<unsigned char> many = builder.bytes();
    const std::vector<unsigned char> small = twoKernelContainer();

    constexpr int mergerCount = 4;
    std::atomic<int> reading{0};
    std::atomic<bool> stop{false};
    std::atomic<int> failedReads{0};
    std::vector<std::thread> mergers;
    for (int m = 0; m < mergerCount; ++m) {
        mergers.emplace_back([&] {
            bool counted = false;
            while (!stop) {
                line_mapper::LineMapper mapper;
                if (!counted) ++reading;
                counted = true;
                if (mapper.read(many.data(), many.size()) != 0) ++failedReads;
            }
        });
    }
    while (reading < mergerCount) std::this_thread::yield();
    for (int round = 0; round < 20; ++round) {
        EXPECT_EQ(readInForkedChild(small), "") << "round " << round;
        if (HasFailure()) break;
    }
    stop = true;
    for (std::thread& merger : mergers) merger.join();
    EXPECT_EQ(failedReads, 0);
    // Each child's directory went with it.
    EXPECT_EQ(dir.entries().size(), 1u);
}

// The one libdwarf call that shares process-wide state runs under a lock:
// a fork while another thread holds it waits for it, or the child would
// wait for ever at its first read. The lock is held here for longer than
// any real call, so that the fork surely falls inside it.
TEST(MergeDriver, AForkDuringAnotherThreadsLibdwarfStartWaitsForIt) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    const std::vector<unsigned char> small = twoKernelContainer();
    std::atomic<bool> held{false};
    std::atomic<bool> childDone{false};
    std::thread starter([&] {
        {
            std::lock_guard<std::mutex> starting(dwarf_info::instanceStartLock());
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        // Still running when the child exits, as a host's thread would be
        // (ThreadSanitizer takes a finished thread the child never joined
        // for a leak).
        while (!childDone) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();
    EXPECT_EQ(readInForkedChild(small), "");
    childDone = true;
    starter.join();
}

// A relative TMPDIR is taken from the working directory of the read: the
// files stay where they were made when the host changes directory, and the
// unload clean-up deletes them there, not a namesake in the new directory.
TEST(MergeDriver, ARelativeTemporaryDirectoryIsFixedWhenItIsFirstUsed) {
    test_support::TempDir first;
    test_support::TempDir second;
    ASSERT_EQ(mkdir(first.file("tmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(second.file("tmp").c_str(), 0700), 0);
    auto container = twoKernelContainer();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(first.path().c_str()) != 0) _exit(10);
        setenv("TMPDIR", "tmp", 1);
        const std::size_t before = line_mapper::mergedElfFiles.paths().size();
        line_mapper::LineMapper mapper;
        if (mapper.read(container.data(), container.size()) != 0) _exit(11);
        if (chdir(second.path().c_str()) != 0) _exit(12);
        // A namesake of each merged file in the new directory's tmp.
        const std::vector<std::string> paths = line_mapper::mergedElfFiles.paths();
        for (std::size_t i = before; i < paths.size(); ++i) {
            const std::string& path = paths[i];
            if (path.front() != '/') _exit(13);
            test_support::writeFileBytes("tmp/" + path.substr(path.rfind('/') + 1), {'x'});
        }
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_support::TempDir::countEntries(first.file("tmp")), 0);
    EXPECT_EQ(test_support::TempDir::countEntries(second.file("tmp")), 2);
}

}  // namespace
