// A file in the process's private temporary directory that lives as long
// as the object: the constructor creates and writes it, the destructor
// deletes it.
//
//   TempFile elf(bytes, size, ".dbgelf");   // <dir>/tmp1a2b3c.elf, and the
//   elf.path();                             // empty <dir>/tmp1a2b3c.elf.dbgelf
//   elf.companionPath();                    // beside it, for the caller
//
// <dir> is a directory of this process's own in the system's temporary
// directory (linemap-XXXXXX, mode 0700), so nobody else can plant anything
// at a name. Files are still created exclusively (never through a link,
// never over an existing entry, mode 0600), and a name already taken, for
// the file or its companion, makes the constructor draw the next one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace line_mapper {

namespace temp_file_messages {
inline constexpr const char* noDirectory = "No usable temporary directory.";
inline constexpr const char* noFreeName = "No unused temporary file name.";
inline constexpr const char* cannotCreate = "Cannot create a temporary file.";
inline constexpr const char* cannotWrite = "Cannot write a temporary file.";
}  // namespace temp_file_messages

// The directories this process's files go into, one per temporary
// directory it has named files in (a host may change $TMPDIR). Each is made
// at its first use and checked before every use; one that no longer passes
// the check (removed, replaced, opened to others) is left and a new one
// made. A forked child makes its own.
class PrivateDirectories {
public:
    PrivateDirectories() = default;
    // The unload: every directory of this process that is empty by now.
    ~PrivateDirectories();
    PrivateDirectories(const PrivateDirectories&) = delete;
    PrivateDirectories& operator=(const PrivateDirectories&) = delete;

    // The directory to name a file in now, ending in the path separator.
    // Throws std::runtime_error(noDirectory) when it cannot be made.
    std::string current();
    // Held while a file is created, so that removeAllAndStop and a fork
    // wait until the creations under way are done.
    class Creating {
    public:
        explicit Creating(PrivateDirectories& directories);
        ~Creating();
        Creating(const Creating&) = delete;
        Creating& operator=(const Creating&) = delete;

    private:
        PrivateDirectories& directories_;
    };

    // For a process about to end on a signal: deletes every file of this
    // process's directories and the directories, and keeps any more files
    // from being created (a creation waits for ever).
    void removeAllAndStop() noexcept;

    // Around a fork: waits for the creations under way, then holds every
    // lock of the directories and the name generator until after the fork
    // in both processes, so that the child finds none held by a thread it
    // does not have. Plain mutexes only: a reader-writer lock cannot be
    // given back in the child, where its owner's thread id has changed.
    void lockForFork();
    void unlockAfterFork();

private:
    // Waits until no file is being created and keeps creationMutex_ locked.
    void holdCreations();

    struct Entry {
        std::string parent;  // the temporary directory it was made in
        std::string path;
        platform::FileIdentity identity;
        uint64_t creator;  // process id
    };

    std::mutex creationMutex_;
    std::condition_variable creationsDone_;
    int creations_ = 0;
    std::mutex mutex_;
    std::vector<Entry> entries_;
};

// Made at first use. An object whose destructor deletes files in these
// directories calls it from its constructor, so that the directories
// outlive it and go after its files.
PrivateDirectories& privateDirectories();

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
