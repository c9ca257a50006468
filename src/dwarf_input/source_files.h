// A line table's file names split into directories and names: the merged
// line program declares them so, and the host's file table lists them so.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dwarf_info {

struct SourceFile {
    std::string name;             // without its directory
    int32_t directoryIndex = -1;  // 0-based into the directory list; -1 without one
};

// Splits each name at its last '/'. Directories are collected without
// duplicates in first-seen order. Both lists are appended to.
void splitFileNames(const std::vector<std::string>& fileNames, std::vector<std::string>& directories,
                    std::vector<SourceFile>& files);

}  // namespace dwarf_info
