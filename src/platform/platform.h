// The few operating-system services the library needs, one spelling per
// platform. Windows builds use the C runtime and Win32 calls; everything
// else uses POSIX.
//
// Files the library creates in a directory that others can write to (the
// temporary directory, the dump directory) are never opened through a link
// and never opened when something else already stands at the name: they are
// created exclusively, or the entry is removed and the file created anew.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

#if defined(_WIN32)
constexpr char pathSeparator = '\\';
#else
constexpr char pathSeparator = '/';
#endif

// The system's temporary directory as an absolute path ending in
// pathSeparator, so that a path kept for later still names the same file
// after the process changes its working directory. Windows: GetTempPathA
// with a 260-character buffer made absolute, or "XX:\" when that fails or
// does not fit. POSIX: $TMPDIR when set and not empty, else /tmp; a
// relative $TMPDIR is taken from the working directory of this call. Empty
// when the working directory cannot be found.
std::string tempDirectory();

// True when `path` names an existing directory.
bool isDirectory(const std::string& path);

// Deletes a file; the result is deliberately ignored by every caller. Takes
// the C string so that clean-up allocates nothing, also when memory has run
// out.
void removeFile(const char* path) noexcept;

// Which file a path named when it was created: device and file number.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t file = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && file == other.file; }
};

// Deletes `path` only while it still names the file `identity` describes,
// so that a name this process has given up is never taken from whoever
// created a file there since. Allocates nothing; the result is ignored.
void removeFileIfSame(const char* path, const FileIdentity& identity) noexcept;

// Makes a new directory in `parent` (which ends in pathSeparator) under a
// name nobody can guess, that only this process's user can open (mode
// 0700; on Windows an access list of that user alone). Returns its path,
// ending in pathSeparator, and its identity; empty when it cannot be made.
std::string makePrivateDirectory(const std::string& parent, FileIdentity* identity);

// True while `path` still names the directory `identity` describes, as a
// real directory (not a link), owned by this process's user and open to
// nobody else.
bool isPrivateDirectory(const std::string& path, const FileIdentity& identity);

// Removes the directory `path` while it still passes isPrivateDirectory:
// when `withFiles`, every file in it first, else only when it is empty.
// The result is ignored.
void removePrivateDirectory(const std::string& path, const FileIdentity& identity, bool withFiles) noexcept;

// Descriptor of an open stream, for libdwarf and libelf.
int fileDescriptor(std::FILE* stream);

enum class CreateResult { created, exists, failed };

// Creates `path` for binary writing only if nothing stands at that name yet
// (a link counts: it is not followed), readable and writable by the owner
// alone. On `created`, *stream is the open file and *identity, when given,
// names it.
CreateResult createExclusive(const std::string& path, std::FILE** stream, FileIdentity* identity = nullptr);

// Opens `path` for binary reading. On Windows the file may be deleted while
// it stays open (a read that several kernels share keeps its first
// kernel's input open past that kernel); elsewhere that holds anyway.
std::FILE* openInputFile(const std::string& path);

// Opens `path` for binary writing from its start, creating it when it is
// missing (0666 less the umask) and emptying it when it exists. Refuses,
// with null, a link at `path`, a file with more than one link and anything
// that is not a regular file (a FIFO is refused without blocking).
std::FILE* openOutputFile(const std::string& path);

// Writes files below one directory without ever leaving it: every name is
// walked from the directory itself, each of its directory parts must be a
// real directory (not a link to one), and each file is made anew, so that a
// link, a FIFO or a device standing at the name is replaced, not written
// through.
class DirectoryWriter {
public:
    // Opens the existing directory `path` (a link to it is the caller's
    // choice and is followed).
    explicit DirectoryWriter(const std::string& path);
    ~DirectoryWriter();
    DirectoryWriter(const DirectoryWriter&) = delete;
    DirectoryWriter& operator=(const DirectoryWriter&) = delete;

    bool isOpen() const;

    // Removes whatever file, link or special file stands at `name` (its
    // parts separated by '/', on Windows also '\') below the directory and
    // creates a new file there, open for writing in binary or text mode.
    // Null when a directory part is missing or not a real directory, a
    // directory stands at the name, or the file cannot be created.
    std::FILE* replaceFile(const std::string& name, bool text);

private:
#if defined(_WIN32)
    std::string path_;
    bool open_ = false;
#else
    int descriptor_ = -1;
#endif
};

// `size` bytes of zeros, mapped read-only from the system: nothing can
// write them, so they need no clearing (the allocator's calloc clears a
// block it takes from memory it has used before) and, on POSIX systems,
// take no memory of their own however large (a page read maps the
// system's zero page). Empty when they cannot be mapped or `size` is 0.
class ZeroPages {
public:
    explicit ZeroPages(std::size_t size) noexcept;
    ~ZeroPages();
    ZeroPages(ZeroPages&& other) noexcept;
    ZeroPages& operator=(ZeroPages&& other) = delete;
    ZeroPages(const ZeroPages&) = delete;
    ZeroPages& operator=(const ZeroPages&) = delete;

    const unsigned char* data() const { return bytes_; }
    std::size_t size() const { return size_; }

private:
    unsigned char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

// Hands the pages of freed heap memory back to the system, so that memory
// freed by one step no longer counts against the process when the next
// takes new memory of its own. Windows' heap decommits free pages itself.
void releaseFreeMemory() noexcept;

// Something that differs between two processes running at once.
uint64_t processId();

// Calls `handler(signal)` on a thread of its own, outside any signal
// handler, whenever the process is asked to end by SIGINT, SIGTERM or
// SIGHUP (on Windows a console's Ctrl-C or Ctrl-Break, as SIGINT's 2, and
// its close, log-off or shut-down, as SIGHUP's 1). To be called before the
// process starts another thread, since threads inherit the blocked signals.
void onTerminationSignal(void (*handler)(int signal));

// Calls `prepare` in the forking thread before every fork() of the process,
// `parent` in it after, and `child` in the child's only thread (POSIX
// pthread_atfork; nothing on Windows, which has no fork).
void onFork(void (*prepare)(), void (*parent)(), void (*child)());

// Ends the process at once with `status`: no destructor and no exit handler
// runs, and nothing buffered is flushed.
[[noreturn]] void exitNow(int status);

}  // namespace platform
