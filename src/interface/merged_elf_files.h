// Process-wide list of merged ELF files; each is deleted when the library is
// unloaded (static destruction), whatever handle made it.
#pragma once

#include <string>
#include <vector>

namespace line_mapper {

class MergedElfFiles {
public:
    MergedElfFiles() = default;
    ~MergedElfFiles();
    MergedElfFiles(const MergedElfFiles&) = delete;
    MergedElfFiles& operator=(const MergedElfFiles&) = delete;

    void add(const std::string& path) { paths_.push_back(path); }
    const std::vector<std::string>& paths() const { return paths_; }

private:
    std::vector<std::string> paths_;
};

extern MergedElfFiles mergedElfFiles;

}  // namespace line_mapper
