// Process-wide list of merged ELF files, shared by all handles and threads.
// Each file belongs to the handle whose read made it and is deleted when
// that handle lets it go (a new read, a failed read, its release); what is
// left is deleted when the library is unloaded (static destruction). Only
// the process that created a file deletes it, and only while its path still
// names the file created there: a forked child leaves its parent's files
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace line_mapper {

class MergedElfFiles {
public:
    MergedElfFiles();
    ~MergedElfFiles();
    MergedElfFiles(const MergedElfFiles&) = delete;
    MergedElfFiles& operator=(const MergedElfFiles&) = delete;

    // `path` names a file this process has just created exclusively for the
    // handle `owner`.
    void add(const std::string& path, const platform::FileIdentity& identity, const void* owner);
    // Deletes the file of a merge that failed and forgets it, so that a
    // later file of someone else's at that name is not deleted at unload.
    void discard(const std::string& path) noexcept;
    // Deletes and forgets every file of `owner`.
    void discardOwnedBy(const void* owner) noexcept;
    // A copy: other threads may add while the caller looks.
    std::vector<std::string> paths() const;

    // Around a fork, as PrivateDirectories'.
    void lockForFork() { mutex_.lock(); }
    void unlockAfterFork() { mutex_.unlock(); }

private:
    struct Entry {
        std::string path;
        platform::FileIdentity identity;
        uint64_t creator;  // process id
        const void* owner;
    };

    // Forgets the entries `matches` picks and deletes their files; at most
    // `limit` of them.
    template <typename Match>
    void discardWhere(Match matches, std::size_t limit) noexcept;

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

extern MergedElfFiles mergedElfFiles;

}  // namespace line_mapper
