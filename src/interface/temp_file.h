// A file in the system's temporary directory that lives as long as the
// object: the constructor creates and writes it, the destructor deletes it.
//
//   TempFile elf(bytes, size, ".dbgelf");   // <tmp>/tmp1a2b3c.elf, and the
//   elf.path();                             // empty <tmp>/tmp1a2b3c.elf.dbgelf
//   elf.companionPath();                    // beside it, for the caller
//
// Names live in a directory that other users may write to, so every file is
// created exclusively (never through a link, never over an existing entry,
// mode 0600), and a name taken by anyone, for the file or its companion,
// makes the constructor draw the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace line_mapper {

namespace temp_file_messages {
inline constexpr const char* noDirectory = "No usable temporary directory.";
inline constexpr const char* noFreeName = "No unused temporary file name.";
inline constexpr const char* cannotCreate = "Cannot create a temporary file.";
inline constexpr const char* cannotWrite = "Cannot write a temporary file.";
}  // namespace temp_file_messages

// Names drawn for one file before the constructor gives up.
constexpr int maxNameDraws = 64;

class TempFile {
public:
    // Writes the block into a new file and, when `companionSuffix` is given,
    // also creates the empty file path() + companionSuffix. Throws
    // common::EnvironmentError with one of temp_file_messages when no free name
    // turns up in maxNameDraws draws or a file cannot be created or written
    // in full; nothing it created is left then, and nothing it did not
    // create is touched.
    TempFile(const void* data, std::size_t size, const char* companionSuffix = nullptr);
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::string& path() const { return path_; }
    // Empty without a companion.
    const std::string& companionPath() const { return companionPath_; }
    const platform::FileIdentity& companionIdentity() const { return companionIdentity_; }
    // The caller owns the companion from now on: the destructor leaves it.
    void releaseCompanion() { companionPath_.clear(); }

private:
    std::string path_;
    platform::FileIdentity identity_;
    std::string companionPath_;
    platform::FileIdentity companionIdentity_;
};

// Replaces the random draw of name numbers, so that a test knows the names
// before they are used; null restores the random draw. Numbers are taken as
// drawn, without a range check.
void setNameNumbersForTesting(uint32_t (*next)());

}  // namespace line_mapper
