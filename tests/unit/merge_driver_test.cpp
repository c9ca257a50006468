// Temporary files and merged files of the per-kernel merge driver.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "finalizer/finalizer_writer.h"
#include "interface/line_mapper.h"
#include "interface/merged_elf_files.h"
#include "interface/temp_file.h"
#include "ocl_line_mapper.h"
#include "platform/platform.h"
#include "support/container_builder.h"
#include "support/temp_dir.h"

namespace {

using test_support::ContainerBuilder;
using finalizer_debug_info::FinalizerFileWriter;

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

TEST(TempFile, NamesFollowTheRuleAndTheFileGoesWithTheObject) {
    test_support::TempDir dir;
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    std::string path;
    {
        line_mapper::TempFile file("abc", 3);
        path = file.path();
        EXPECT_TRUE(std::regex_match(path, std::regex(dir.path() + "//tmp[0-9a-f]{5,6}\\.elf"))) << path;
        EXPECT_EQ(test_support::readFileText(path), "abc");
    }
    EXPECT_TRUE(dir.entries().empty());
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
    auto entries = dir.entries();
    ASSERT_EQ(entries.size(), 2u);
    for (const std::string& entry : entries) {
        EXPECT_TRUE(std::regex_match(entry, std::regex("tmp[0-9a-f]{5,6}\\.elf\\.dbgelf"))) << entry;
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
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_EQ(line_mapper::mergedElfFiles.paths().size(), before + 1);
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

// The merged files belong to the process and go when the library is
// unloaded: a child loads the library, reads, and unloads it.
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
        if (release(handle) != 0) _exit(12);
        // Releasing the handle keeps the files; only unloading removes them.
        if (test_support::TempDir::countEntries(dir.path()) != 2) _exit(13);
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

}  // namespace
