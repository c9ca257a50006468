#include "platform/platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string tempDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
    if (dir.back() != pathSeparator) dir += pathSeparator;
    return dir;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void removeFile(const char* path) noexcept { (void)::unlink(path); }

int fileDescriptor(std::FILE* stream) { return ::fileno(stream); }

CreateResult createExclusive(const std::string& path, std::FILE** stream) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    *stream = ::fdopen(fd, "wb");
    if (*stream == nullptr) {
        ::close(fd);
        ::unlink(path.c_str());
        return CreateResult::failed;
    }
    return CreateResult::created;
}

uint64_t processId() { return static_cast<uint64_t>(::getpid()); }

}  // namespace platform
