// A file in the system's temporary directory that lives as long as the
// object: the constructor writes the block, the destructor deletes the file.
#pragma once

#include <cstddef>
#include <string>

namespace line_mapper {

class TempFile {
public:
    // Failing to create or write the file raises nothing: the path then names
    // a missing or short file, which the merge reports when it reads it.
    TempFile(const void* data, std::size_t size);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Draws the next temporary path: <temp dir><sep>tmp<hex number>.elf.
std::string nextTempPath();

}  // namespace line_mapper
