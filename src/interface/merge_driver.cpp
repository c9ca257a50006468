#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "dwarf_input/shared_library_state.h"
#include "interface/line_mapper.h"
#include "interface/merged_elf_files.h"
#include "interface/temp_file.h"
#include "merge/merge_debug_info.h"
#include "platform/platform.h"

namespace line_mapper {

MergedElfFiles mergedElfFiles;

namespace {

// Merges of different handles run side by side: what libdwarf and libelf
// share across instances is guarded where it is touched (see
// dwarf_input/shared_library_state.h), and every other lock the library
// has guards an object of its own. A fork takes each of them, waiting only
// for the short sections they guard, never for a whole merge, so that the
// child starts with none held by a thread it does not have. The order is
// the one a read takes them in; the libdwarf start lock is taken last, as
// nothing is locked while it is held.
void beforeFork() {
    privateDirectories().lockForFork();
    mergedElfFiles.lockForFork();
    dwarf_info::instanceStartLock().lock();
}

void afterFork() {
    dwarf_info::instanceStartLock().unlock();
    mergedElfFiles.unlockAfterFork();
    privateDirectories().unlockAfterFork();
}

}  // namespace

// The files live in the private directories, which must go after them.
MergedElfFiles::MergedElfFiles() {
    (void)privateDirectories();
    (void)dwarf_info::instanceStartLock();
    platform::onFork(beforeFork, afterFork, afterFork);
}

MergedElfFiles::~MergedElfFiles() {
    // A child forked while another thread held the lock would wait here for
    // ever at its exit; such a child has no files of its own to delete.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const uint64_t self = platform::processId();
    for (const Entry& entry : entries_) {
        if (entry.creator == self) platform::removeFileIfSame(entry.path.c_str(), entry.identity);
    }
}

void MergedElfFiles::add(const std::string& path, const platform::FileIdentity& identity, const void* owner) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back({path, identity, platform::processId(), owner});
}

template <typename Match>
void MergedElfFiles::discardWhere(Match matches, std::size_t limit) noexcept {
    // Deleting a file can wait on the disk (a filesystem that discards the
    // freed blocks at once): it is done after the lock is let go, so that
    // other handles' reads and merges do not queue behind it. Without the
    // memory to take the entries out, they are deleted under the lock.
    const uint64_t self = platform::processId();
    const auto remove = [self](const Entry& entry) {
        // A handle a forked child inherited names its parent's files.
        if (entry.creator == self) platform::removeFileIfSame(entry.path.c_str(), entry.identity);
    };
    std::vector<Entry> taken;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::size_t count =
            std::min<std::size_t>(limit, static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), matches)));
        if (count == 0) return;
        bool outside = true;
        try {
            taken.reserve(count);
        } catch (...) {
            outside = false;
        }
        std::size_t found = 0;
        auto kept = std::remove_if(entries_.begin(), entries_.end(), [&](Entry& entry) {
            if (found == count || !matches(entry)) return false;
            ++found;
            if (outside) {
                taken.push_back(std::move(entry));
            } else {
                remove(entry);
            }
            return true;
        });
        entries_.erase(kept, entries_.end());
    }
    for (const Entry& entry : taken) remove(entry);
}

void MergedElfFiles::discard(const std::string& path) noexcept {
    discardWhere([&path](const Entry& entry) { return entry.path == path; }, 1);
}

void MergedElfFiles::discardOwnedBy(const void* owner) noexcept {
    discardWhere([owner](const Entry& entry) { return entry.owner == owner; }, static_cast<std::size_t>(-1));
}

std::vector<std::string> MergedElfFiles::paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> result;
    result.reserve(entries_.size());
    for (const Entry& entry : entries_) result.push_back(entry.path);
    return result;
}

namespace {

// Until the merge succeeds the merged file is the failing kernel's and goes
// with it; a failed merge may already have deleted it.
struct MergedFileGuard {
    std::string path;
    bool merged = false;
    ~MergedFileGuard() {
        if (!merged && !path.empty()) mergedElfFiles.discard(path);
    }
};

// The images that more than one kernel carries, each read once for all of
// them and released after the last of them (images compare by their bytes).
// An image of one kernel has no entry: its merge reads it as it always has.
class SharedImages {
public:
    explicit SharedImages(const std::map<std::string, KernelDebugData>& kernels) {
        for (const auto& entry : kernels) ++images_[std::cref(entry.second.elfImage.bytes())].kernelsLeft;
        for (auto image = images_.begin(); image != images_.end();) {
            if (image->second.kernelsLeft > 1) {
                image->second.read = std::make_unique<merge::SharedImage>();
                ++image;
            } else {
                image = images_.erase(image);
            }
        }
    }

    // Null for an image of one kernel.
    merge::SharedImage* find(const common::ByteArray& elfImage) {
        const auto image = images_.find(std::cref(elfImage));
        return image != images_.end() ? image->second.read.get() : nullptr;
    }

    SharedImages(const SharedImages&) = delete;
    SharedImages& operator=(const SharedImages&) = delete;

    // After a kernel's merge succeeded; its image goes after its last kernel.
    void merged(const common::ByteArray& elfImage) {
        const auto image = images_.find(std::cref(elfImage));
        if (image != images_.end() && --image->second.kernelsLeft == 0) images_.erase(image);
    }

private:
    struct Image {
        std::size_t kernelsLeft = 0;
        std::unique_ptr<merge::SharedImage> read;
    };
    // Kernels of one container share their image's bytes, which then need
    // no comparing.
    struct ByBytes {
        bool operator()(const common::ByteArray& a, const common::ByteArray& b) const { return &a != &b && a < b; }
    };
    std::map<std::reference_wrapper<const common::ByteArray>, Image, ByBytes> images_;
};

}  // namespace

void LineMapper::mergeKernels(std::string* cause) {
    SharedImages images(kernels);
    for (auto& [name, kernel] : kernels) {
        MergedFileGuard output;
        // Declared after the guard: the temporary file goes first. The
        // finalizer file is read from the container's bytes: a file of its
        // own would cost a write and a delete, which can wait on the disk.
        std::optional<TempFile> elfFile;
        try {
            // The merged file is created with the ELF file's name, so that
            // nobody can plant anything at it once that name shows.
            elfFile.emplace(kernel.elfImage.data(), kernel.elfImage.size(), ".dbgelf");
            mergedElfFiles.add(elfFile->companionPath(), elfFile->companionIdentity(), this);
            output.path = elfFile->companionPath();
            elfFile->releaseCompanion();
        } catch (const std::runtime_error& e) {
            if (cause != nullptr) *cause = e.what();
            throw std::runtime_error("Unable to merge debug info for " + name + ".");
        }
        common::LineMappingList& mappings = lineMappings[name];
        merge::SharedImage* image = images.find(kernel.elfImage);
        const bool merged =
            image != nullptr
                ? merge::mergeDebugInfo(*image, elfFile->path().c_str(), kernel.finalizerInfo,
                                        output.path.c_str(), registerMapVersion, mappings, &kernel.mergedElf,
                                        &fileTable, cause)
                : merge::mergeDebugInfo(elfFile->path().c_str(), kernel.finalizerInfo, output.path.c_str(),
                                        registerMapVersion, mappings, &kernel.mergedElf, &fileTable, cause);
        if (!merged) throw std::runtime_error("Unable to merge debug info for " + name + ".");
        images.merged(kernel.elfImage);
        output.merged = true;
    }
}

}  // namespace line_mapper
