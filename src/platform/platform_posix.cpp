#include "platform/platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>
#include <dirent.h>
#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

FileIdentity identityOf(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// A regular file that no other name shares: writing to it cannot reach a
// file elsewhere.
bool isLoneRegularFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1;
}

std::FILE* streamOf(int fd, const char* mode) {
    std::FILE* stream = ::fdopen(fd, mode);
    if (stream == nullptr) ::close(fd);
    return stream;
}

}  // namespace

std::string tempDirectory() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
    if (dir.front() != pathSeparator) {
        char cwd[PATH_MAX];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
        std::string absolute = cwd;
        if (absolute.back() != pathSeparator) absolute += pathSeparator;
        dir = absolute + dir;
    }
    if (dir.back() != pathSeparator) dir += pathSeparator;
    return dir;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void removeFile(const char* path) noexcept { (void)::unlink(path); }

namespace {

bool isPrivate(const struct stat& info, const FileIdentity& identity) {
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0 &&
           identityOf(info) == identity;
}

// Opened without following a link, so that the checks are made on the
// directory itself.
int openPrivate(const std::string& path, const FileIdentity& identity) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !isPrivate(info, identity)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::string makePrivateDirectory(const std::string& parent, FileIdentity* identity) {
    std::string pattern = parent + "linemap-XXXXXX";
    if (::mkdtemp(&pattern[0]) == nullptr) return {};
    // mkdtemp asks for 0700 less the umask; an umask that takes the owner's
    // bits would leave a directory nobody can use.
    int fd = ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info {};
    const bool usable = fd >= 0 && ::fchmod(fd, 0700) == 0 && ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                        info.st_uid == ::geteuid();
    if (fd >= 0) ::close(fd);
    if (!usable) {
        (void)::rmdir(pattern.c_str());
        return {};
    }
    *identity = identityOf(info);
    return pattern + pathSeparator;
}

bool isPrivateDirectory(const std::string& path, const FileIdentity& identity) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && isPrivate(info, identity);
}

void removePrivateDirectory(const std::string& path, const FileIdentity& identity, bool withFiles) noexcept {
    int fd = openPrivate(path, identity);
    if (fd < 0) return;
    if (withFiles) {
        int listed = ::dup(fd);
        DIR* directory = listed >= 0 ? ::fdopendir(listed) : nullptr;
        if (directory == nullptr && listed >= 0) ::close(listed);
        while (directory != nullptr) {
            const struct dirent* entry = ::readdir(directory);
            if (entry == nullptr) break;
            (void)::unlinkat(fd, entry->d_name, 0);  // "." and ".." refuse
        }
        if (directory != nullptr) ::closedir(directory);
    }
    ::close(fd);
    (void)::rmdir(path.c_str());
}

void removeFileIfSame(const char* path, const FileIdentity& identity) noexcept {
    struct stat info {};
    if (::lstat(path, &info) == 0 && identityOf(info) == identity) (void)::unlink(path);
}

int fileDescriptor(std::FILE* stream) { return ::fileno(stream); }

CreateResult createExclusive(const std::string& path, std::FILE** stream, FileIdentity* identity) {
    // O_EXCL alone already refuses a link at the name; O_NOFOLLOW says so
    // where the reader looks.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno == EEXIST ? CreateResult::exists : CreateResult::failed;
    struct stat info {};
    if (identity != nullptr) {
        if (::fstat(fd, &info) != 0) {
            ::close(fd);
            ::unlink(path.c_str());
            return CreateResult::failed;
        }
        *identity = identityOf(info);
    }
    *stream = ::fdopen(fd, "wb");
    if (*stream == nullptr) {
        ::close(fd);
        ::unlink(path.c_str());
        return CreateResult::failed;
    }
    return CreateResult::created;
}

std::FILE* openInputFile(const std::string& path) { return std::fopen(path.c_str(), "rb"); }

std::FILE* openOutputFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for writing would wait for a reader.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    int flags = ::fcntl(fd, F_GETFL);
    if (!isLoneRegularFile(fd) || flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    return streamOf(fd, "wb");
}

DirectoryWriter::DirectoryWriter(const std::string& path)
    : descriptor_(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

DirectoryWriter::~DirectoryWriter() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

bool DirectoryWriter::isOpen() const { return descriptor_ >= 0; }

std::FILE* DirectoryWriter::replaceFile(const std::string& name, bool text) {
    if (descriptor_ < 0) return nullptr;
    int directory = descriptor_;
    std::size_t start = 0;
    for (std::size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', start)) {
        const std::string part = name.substr(start, slash - start);
        start = slash + 1;
        if (part.empty()) continue;
        // O_NOFOLLOW with O_DIRECTORY: a link to a directory is refused,
        // so every part stays below the dump directory.
        int next = ::openat(directory, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (directory != descriptor_) ::close(directory);
        if (next < 0) return nullptr;
        directory = next;
    }
    const std::string leaf = name.substr(start);
    // A link, a hard link, a FIFO or a device at the name goes; a directory
    // stays and makes the exclusive creation fail.
    (void)::unlinkat(directory, leaf.c_str(), 0);
    int fd = ::openat(directory, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (directory != descriptor_) ::close(directory);
    if (fd < 0) return nullptr;
    return streamOf(fd, text ? "w" : "wb");
}

ZeroPages::ZeroPages(std::size_t size) noexcept {
    if (size == 0) return;
    void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) return;
    bytes_ = static_cast<unsigned char*>(pages);
    size_ = size;
}

ZeroPages::~ZeroPages() {
    if (bytes_ != nullptr) ::munmap(bytes_, size_);
}

ZeroPages::ZeroPages(ZeroPages&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
}

void releaseFreeMemory() noexcept {
#if defined(__GLIBC__)
    // glibc keeps freed memory below the top of its heap resident otherwise.
    (void)::malloc_trim(0);
#endif
}

uint64_t processId() { return static_cast<uint64_t>(::getpid()); }

void onTerminationSignal(void (*handler)(int signal)) {
    // Blocked everywhere and taken by one thread with sigwait, so that the
    // handler may lock, allocate and walk directories as any code does.
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, signal);
    if (::pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return;
    std::thread([signals, handler] {
        for (;;) {
            int signal = 0;
            if (::sigwait(&signals, &signal) == 0) handler(signal);
        }
    }).detach();
}

void onFork(void (*prepare)(), void (*parent)(), void (*child)()) { (void)::pthread_atfork(prepare, parent, child); }

// The system call itself rather than _exit: a sanitizer's _exit flushes
// the C library's streams first, and a stream whose lock another thread
// holds (blocked writing to a full pipe) would keep the process for ever.
void exitNow(int status) {
    ::syscall(SYS_exit_group, status);
    ::_exit(status);
}

}  // namespace platform
