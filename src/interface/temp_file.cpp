#include "interface/temp_file.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <random>
#include <stdexcept>

#include "common/errors.h"

namespace line_mapper {
namespace {

namespace msg = temp_file_messages;

// Names live in a shared directory, so two processes must not draw the same
// sequence: the seed mixes the system's entropy, the process id and the
// time. A forked child would go on with its parent's sequence, so a new
// process id gets a new seed.
class NameGenerator {
public:
    uint32_t next() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (testNumbers_ != nullptr) return testNumbers_();
        const uint64_t pid = platform::processId();
        if (pid != seededFor_) seed(pid);
        return draw_(generator_);
    }

    std::mutex& mutex() { return mutex_; }

    void setTestNumbers(uint32_t (*next)()) {
        std::lock_guard<std::mutex> lock(mutex_);
        testNumbers_ = next;
    }

private:
    void seed(uint64_t pid) {
        std::random_device device;
        auto now = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        std::seed_seq sequence{device(), device(), static_cast<unsigned>(pid), static_cast<unsigned>(pid >> 32),
                               static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
        generator_.seed(sequence);
        seededFor_ = pid;
    }

    std::mutex mutex_;
    std::mt19937 generator_;
    std::uniform_int_distribution<uint32_t> draw_{0x10000, 0xFFFFFF};
    uint64_t seededFor_ = 0;
    uint32_t (*testNumbers_)() = nullptr;
};

NameGenerator& nameGenerator() {
    static NameGenerator generator;
    return generator;
}

// <private dir>tmp<hex number>.elf; the directory ends in the separator.
std::string nextTempPath(const std::string& directory) {
    char number[16];
    std::snprintf(number, sizeof number, "%x", nameGenerator().next());
    return directory + "tmp" + number + ".elf";
}

bool writeAll(std::FILE* stream, const void* data, std::size_t size) {
    const bool written = size == 0 || std::fwrite(data, 1, size, stream) == size;
    return std::fclose(stream) == 0 && written;
}

// A file created by the constructor, deleted again unless it is kept, so
// that no way out of the constructor leaves it behind.
struct Created {
    std::string path;  // formed before the file is created
    platform::FileIdentity identity;
    bool exists = false;
    ~Created() {
        if (exists) platform::removeFileIfSame(path.c_str(), identity);
    }

    platform::CreateResult create(std::FILE** stream) {
        platform::CreateResult result = platform::createExclusive(path, stream, &identity);
        exists = result == platform::CreateResult::created;
        return result;
    }
};

}  // namespace

PrivateDirectories& privateDirectories() {
    static PrivateDirectories directories;
    return directories;
}

PrivateDirectories::~PrivateDirectories() {
    // Held for ever only by a process ending on a signal, whose clean-up
    // has done this already.
    std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const uint64_t self = platform::processId();
    for (const Entry& entry : entries_) {
        if (entry.creator == self) platform::removePrivateDirectory(entry.path, entry.identity, false);
    }
}

std::string PrivateDirectories::current() {
    const std::string parent = platform::tempDirectory();
    if (parent.empty()) throw common::EnvironmentError(msg::noDirectory);
    const uint64_t self = platform::processId();
    std::lock_guard<std::mutex> lock(mutex_);
    // The latest entry for the parent is the one in use; older ones failed
    // their check and are kept only to be removed at unload.
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->creator != self || entry->parent != parent) continue;
        if (platform::isPrivateDirectory(entry->path, entry->identity)) return entry->path;
        break;
    }
    Entry made{parent, {}, {}, self};
    made.path = platform::makePrivateDirectory(parent, &made.identity);
    if (made.path.empty()) throw common::EnvironmentError(msg::noDirectory);
    entries_.push_back(made);
    return made.path;
}

PrivateDirectories::Creating::Creating(PrivateDirectories& directories) : directories_(directories) {
    std::lock_guard<std::mutex> lock(directories_.creationMutex_);
    ++directories_.creations_;
}

PrivateDirectories::Creating::~Creating() {
    std::lock_guard<std::mutex> lock(directories_.creationMutex_);
    if (--directories_.creations_ == 0) directories_.creationsDone_.notify_all();
}

void PrivateDirectories::holdCreations() {
    std::unique_lock<std::mutex> creation(creationMutex_);
    creationsDone_.wait(creation, [this] { return creations_ == 0; });
    creation.release();
}

void PrivateDirectories::removeAllAndStop() noexcept {
    // Never given back: the process ends without another file.
    holdCreations();
    mutex_.lock();
    const uint64_t self = platform::processId();
    for (const Entry& entry : entries_) {
        if (entry.creator != self) continue;
        // A merge may still open its output file until the directory has
        // gone; a second sweep takes what the first one raced with.
        for (int sweep = 0; sweep < 2 && platform::isPrivateDirectory(entry.path, entry.identity); ++sweep) {
            platform::removePrivateDirectory(entry.path, entry.identity, true);
        }
    }
}

void PrivateDirectories::lockForFork() {
    holdCreations();
    mutex_.lock();
    nameGenerator().mutex().lock();
}

void PrivateDirectories::unlockAfterFork() {
    nameGenerator().mutex().unlock();
    mutex_.unlock();
    creationMutex_.unlock();
}

void setNameNumbersForTesting(uint32_t (*next)()) { nameGenerator().setTestNumbers(next); }

TempFile::TempFile(const void* data, std::size_t size, const char* companionSuffix) {
    const PrivateDirectories::Creating creating(privateDirectories());
    const std::string directory = privateDirectories().current();
    for (int draw = 0; draw < maxNameDraws; ++draw) {
        Created file;
        file.path = nextTempPath(directory);
        Created companion;
        if (companionSuffix != nullptr) companion.path = file.path + companionSuffix;

        std::FILE* stream = nullptr;
        platform::CreateResult result = file.create(&stream);
        if (result == platform::CreateResult::exists) continue;
        if (result == platform::CreateResult::failed) throw common::EnvironmentError(msg::cannotCreate);
        if (companionSuffix != nullptr) {
            std::FILE* companionStream = nullptr;
            result = companion.create(&companionStream);
            if (result == platform::CreateResult::created) std::fclose(companionStream);
            if (result != platform::CreateResult::created) {
                std::fclose(stream);
                if (result == platform::CreateResult::exists) continue;
                throw common::EnvironmentError(msg::cannotCreate);
            }
        }
        if (!writeAll(stream, data, size)) throw common::EnvironmentError(msg::cannotWrite);

        path_ = std::move(file.path);
        identity_ = file.identity;
        companionPath_ = std::move(companion.path);
        companionIdentity_ = companion.identity;
        file.exists = companion.exists = false;
        return;
    }
    throw common::EnvironmentError(msg::noFreeName);
}

TempFile::~TempFile() {
    if (!path_.empty()) platform::removeFileIfSame(path_.c_str(), identity_);
    if (!companionPath_.empty()) platform::removeFileIfSame(companionPath_.c_str(), companionIdentity_);
}

}  // namespace line_mapper
