// Splitting file names into directories and files.
#include <gtest/gtest.h>

#include "dwarf_input/source_files.h"

namespace {

using dwarf_info::SourceFile;
using dwarf_info::splitFileNames;

// Runs splitFileNames over a table of name lists and compares the directories and files it fills,
// where each file is paired with the index of its directory, or -1 if its name has no slash.
struct SplitCase {
    std::vector<std::string> names;
    std::vector<std::string> directories;
    std::vector<std::pair<std::string, int32_t>> files;
};

TEST(SplitFileNames, Cases) {
    // "/x.cl" yields the directory "" at index 0, unlike "z.cl", which gets -1. Backslashes don't
    // split a name.
    const SplitCase cases[] = {
        {{"/a/b/x.cl", "/a/b/y.cl", "z.cl", "/c/w.cl"},
         {"/a/b", "/c"},
         {{"x.cl", 0}, {"y.cl", 0}, {"z.cl", -1}, {"w.cl", 1}}},
        {{"/x.cl", "/y.cl"}, {""}, {{"x.cl", 0}, {"y.cl", 0}}},
        {{"dir/"}, {"dir"}, {{"", 0}}},
        {{"a/b/c.cl"}, {"a/b"}, {{"c.cl", 0}}},
        {{"a\\b\\c.cl", ""}, {}, {{"a\\b\\c.cl", -1}, {"", -1}}},
    };
    for (const SplitCase& c : cases) {
        std::vector<std::string> directories;
        std::vector<SourceFile> files;
        splitFileNames(c.names, directories, files);
        EXPECT_EQ(directories, c.directories) << c.names.front();
        // Fatal, since the loop indexes both lists.
        ASSERT_EQ(files.size(), c.files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            EXPECT_EQ(files[i].name, c.files[i].first) << c.names[i];
            EXPECT_EQ(files[i].directoryIndex, c.files[i].second) << c.names[i];
        }
    }
}

}  // namespace
