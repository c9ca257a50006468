// Splitting a line table's file names into directories and files, shared by
// the line program and the merge's file table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dwarf_output {

struct SourceFile {
    std::string name;             // without its directory
    int32_t directoryIndex = -1;  // 0-based into the directory list; -1 without one
};

// Splits each name at its last '/'. Directories are collected without
// duplicates in first-seen order. Both lists are appended to.
void splitFileNames(const std::vector<std::string>& fileNames, std::vector<std::string>& directories,
                    std::vector<SourceFile>& files);

}  // namespace dwarf_output
