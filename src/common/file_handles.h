// The owner of a stdio stream, and the one way files are read whole.
//
//   common::FileHandle file(std::fopen(path.c_str(), "wb"));   // fclose'd when it goes
//   std::vector<unsigned char> bytes;
//   if (common::readWholeFile(path, bytes) != common::FileRead::ok) ...
//
// Nothing here throws on a missing or unreadable file: each caller turns the
// result into its own error.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace common {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

enum class FileRead {
    ok,
    cannotOpen,  // `bytes` untouched
    cannotRead,  // `bytes` holds what was read before the error
};

// Reads the whole file into the start of `bytes`, growing it when it is
// smaller; bytes past the file's length are kept, so an empty vector comes
// back holding exactly the file. Streams that cannot seek (pipes) are read
// all the same.
inline FileRead readWholeFile(const std::string& path, std::vector<unsigned char>& bytes) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) return FileRead::cannotOpen;
    // Sized up front for a regular file, so that a large one takes one
    // allocation and the buffer never holds twice its size. Only a hint:
    // nothing else has a usable size, and the file may change before it is
    // read.
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && size > bytes.size() && size <= bytes.max_size()) bytes.reserve(static_cast<std::size_t>(size));
    unsigned char chunk[64 * 1024];
    std::size_t position = 0;
    for (;;) {
        const std::size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        const std::size_t overwritten = std::min(got, bytes.size() - position);
        std::copy(chunk, chunk + overwritten, bytes.begin() + static_cast<std::ptrdiff_t>(position));
        bytes.insert(bytes.end(), chunk + overwritten, chunk + got);
        position += got;
        if (got < sizeof chunk) break;
    }
    return std::ferror(file.get()) != 0 ? FileRead::cannotRead : FileRead::ok;
}

}  // namespace common
