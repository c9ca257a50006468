// Reading a file whole into a buffer that may already hold bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/file_handles.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;
using common::FileRead;

Bytes counting(std::size_t size) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + i / 251);
    return bytes;
}

TEST(ReadWholeFile, FillsTheStartOfTheBufferAndKeepsWhatLiesPastTheFile) {
    test_support::TempDir dir;
    // Past one read chunk (64 KiB), and empty.
    const Bytes large = counting(3 * 64 * 1024 + 5);
    test_support::writeFileBytes(dir.file("large"), large);
    test_support::writeFileBytes(dir.file("small"), {1, 2, 3});
    test_support::writeFileBytes(dir.file("empty"), {});

    struct Case {
        const char* file;
        Bytes before;
        Bytes after;
    };
    const Case cases[] = {
        {"large", {}, large},
        {"large", {9, 9, 9}, large},
        {"small", {}, {1, 2, 3}},
        {"small", {9, 9}, {1, 2, 3}},
        {"small", {9, 9, 9, 9, 9}, {1, 2, 3, 9, 9}},
        {"empty", {}, {}},
        {"empty", {9}, {9}},
    };
    for (const Case& c : cases) {
        Bytes bytes = c.before;
        EXPECT_EQ(common::readWholeFile(dir.file(c.file), bytes), FileRead::ok) << c.file;
        EXPECT_EQ(bytes, c.after) << c.file << " over " << c.before.size() << " bytes";
    }
}

TEST(ReadWholeFile, SaysWhyItFailed) {
    test_support::TempDir dir;
    Bytes bytes{4, 5};
    EXPECT_EQ(common::readWholeFile(dir.file("missing"), bytes), FileRead::cannotOpen);
    EXPECT_EQ(bytes, (Bytes{4, 5}));
    // A directory opens as a stream on POSIX systems, but nothing reads from it.
    EXPECT_EQ(common::readWholeFile(dir.path(), bytes), FileRead::cannotRead);
}

}  // namespace
