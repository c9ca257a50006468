// The platform layer's file services that the temporary files, the merged
// output and the dump rely on to stay clear of other people's files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <utility>

#include "platform/platform.h"
#include "support/planted_entries.h"
#include "support/temp_dir.h"

namespace {

using test_support::Plant;
using test_support::TempDir;

struct StreamCloser {
    void operator()(std::FILE* stream) const {
        if (stream != nullptr) std::fclose(stream);
    }
};

void writeAndClose(std::FILE* stream, const char* text) {
    ASSERT_NE(stream, nullptr);
    std::fputs(text, stream);
    ASSERT_EQ(std::fclose(stream), 0);
}

// Creation is exclusive against every kind of entry, and the identity it
// reports is that of the file it made.
TEST(PlatformFiles, ExclusiveCreationRefusesEveryEntryAndNamesItsFile) {
    for (Plant kind : {Plant::symlink, Plant::danglingSymlink, Plant::hardLink, Plant::fifo, Plant::file}) {
        SCOPED_TRACE(test_support::plantName(kind));
        TempDir dir;
        test_support::writeFileBytes(dir.file("victim"), {'v', 'i', 'c', 't', 'i', 'm'});
        test_support::plant(kind, dir.file("name"), dir.file("victim"), false);
        std::FILE* stream = nullptr;
        EXPECT_EQ(platform::createExclusive(dir.file("name"), &stream), platform::CreateResult::exists);
        EXPECT_EQ(stream, nullptr);
        EXPECT_TRUE(test_support::stillPlanted(kind, dir.file("name"), dir.file("victim")));
    }
    TempDir dir;
    std::FILE* stream = nullptr;
    platform::FileIdentity identity;
    ASSERT_EQ(platform::createExclusive(dir.file("new"), &stream, &identity), platform::CreateResult::created);
    writeAndClose(stream, "x");
    struct stat info {};
    ASSERT_EQ(lstat(dir.file("new").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode, S_IFREG | 0600);
    EXPECT_EQ(identity, (platform::FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)}));
}

// The merged output opens the file the driver made, or makes one; a link,
// a file shared with another name, a FIFO or a directory at the path is
// refused at once, and whatever it leads to is left as it was.
TEST(PlatformFiles, TheOutputOpenWritesOnlyALoneRegularFile) {
    for (Plant kind : {Plant::symlink, Plant::danglingSymlink, Plant::hardLink, Plant::fifo}) {
        SCOPED_TRACE(test_support::plantName(kind));
        TempDir dir;
        test_support::writeFileBytes(dir.file("victim"), {'v', 'i', 'c', 't', 'i', 'm'});
        test_support::plant(kind, dir.file("out"), dir.file("victim"), false);
        std::unique_ptr<std::FILE, StreamCloser> stream(platform::openOutputFile(dir.file("out")));
        EXPECT_EQ(stream, nullptr);
        EXPECT_TRUE(test_support::stillPlanted(kind, dir.file("out"), dir.file("victim")));
    }
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("directory").c_str(), 0700), 0);
    EXPECT_EQ(platform::openOutputFile(dir.file("directory")), nullptr);

    writeAndClose(platform::openOutputFile(dir.file("missing")), "new");
    EXPECT_EQ(test_support::readFileText(dir.file("missing")), "new");
    test_support::writeFileBytes(dir.file("existing"), {'a', ' ', 'l', 'o', 'n', 'g', 'e', 'r', ' ', 'o', 'n', 'e'});
    writeAndClose(platform::openOutputFile(dir.file("existing")), "short");
    EXPECT_EQ(test_support::readFileText(dir.file("existing")), "short");
}

TEST(PlatformFiles, RemovalLeavesAFileThatTookTheNameSince) {
    TempDir dir;
    std::FILE* stream = nullptr;
    platform::FileIdentity identity;
    ASSERT_EQ(platform::createExclusive(dir.file("f"), &stream, &identity), platform::CreateResult::created);
    writeAndClose(stream, "mine");
    ASSERT_EQ(rename(dir.file("f").c_str(), dir.file("moved").c_str()), 0);
    test_support::writeFileBytes(dir.file("f"), {'t', 'h', 'e', 'i', 'r', 's'});
    platform::removeFileIfSame(dir.file("f").c_str(), identity);
    EXPECT_EQ(test_support::readFileText(dir.file("f")), "theirs");
    platform::removeFileIfSame(dir.file("moved").c_str(), identity);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"f"});
}

TEST(PlatformFiles, TheTemporaryDirectoryIsAbsolute) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = std::string(cwd) == "/" ? "/" : std::string(cwd) + "/";
    struct Case {
        const char* tmpdir;
        std::string expected;
    };
    const Case cases[] = {
        {"relative/dir", here + "relative/dir/"},
        {"/abs/dir/", "/abs/dir/"},
        {"", "/tmp/"},
    };
    for (const Case& c : cases) {
        test_support::ScopedEnv env("TMPDIR", c.tmpdir);
        EXPECT_EQ(platform::tempDirectory(), c.expected) << c.tmpdir;
    }
}

}  // namespace

// Zero pages hold exactly the zeros asked for, across page boundaries, move
// without being unmapped twice, and are empty when there is nothing to map.
TEST(PlatformMemory, ZeroPagesAreZerosOfTheSizeAskedFor) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{4095}, std::size_t{3 << 20} + 7}) {
        SCOPED_TRACE(size);
        platform::ZeroPages pages(size);
        ASSERT_NE(pages.data(), nullptr);
        EXPECT_EQ(pages.size(), size);
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < size; ++i) nonZero += pages.data()[i] != 0;
        EXPECT_EQ(nonZero, 0u);
        const unsigned char* bytes = pages.data();
        platform::ZeroPages moved(std::move(pages));
        EXPECT_EQ(moved.data(), bytes);
        EXPECT_EQ(pages.data(), nullptr);
        EXPECT_EQ(pages.size(), 0u);
    }
    const platform::ZeroPages none(0);
    EXPECT_EQ(none.data(), nullptr);
    EXPECT_EQ(none.size(), 0u);
}
