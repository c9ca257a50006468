#include "interface/temp_file.h"

#include <chrono>
#include <cstdio>
#include <random>

#include "platform/platform.h"

namespace line_mapper {
namespace {

// Names live in a shared directory, so two processes must not draw the same
// sequence: the seed mixes the system's entropy, the process id and the time.
std::mt19937& nameGenerator() {
    static std::mt19937 generator = [] {
        std::random_device device;
        auto now = static_cast<uint64_t>(std::chrono::high_resolution_clock::now().time_since_epoch().count());
        uint64_t pid = platform::processId();
        std::seed_seq seed{device(), device(), static_cast<unsigned>(pid), static_cast<unsigned>(pid >> 32),
                           static_cast<unsigned>(now), static_cast<unsigned>(now >> 32)};
        return std::mt19937(seed);
    }();
    return generator;
}

// A name that is taken is skipped; after this many tries the last name stands
// and the merge reports the missing file.
constexpr int maxCreateAttempts = 64;

}  // namespace

std::string nextTempPath() {
    std::uniform_int_distribution<uint32_t> draw(0x10000, 0xFFFFFF);
    char number[16];
    std::snprintf(number, sizeof number, "%x", draw(nameGenerator()));
    return platform::tempDirectory() + platform::pathSeparator + "tmp" + number + ".elf";
}

TempFile::TempFile(const void* data, std::size_t size) {
    std::FILE* stream = nullptr;
    for (int attempt = 0; attempt < maxCreateAttempts; ++attempt) {
        path_ = nextTempPath();
        platform::CreateResult result = platform::createExclusive(path_, &stream);
        if (result == platform::CreateResult::created) break;
        if (result == platform::CreateResult::failed) return;
    }
    if (stream == nullptr) return;
    if (size != 0) (void)std::fwrite(data, 1, size, stream);
    std::fclose(stream);
}

TempFile::~TempFile() {
    if (!path_.empty()) platform::removeFile(path_.c_str());
}

}  // namespace line_mapper
