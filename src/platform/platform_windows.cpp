#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#define _WIN32_WINNT 0x0600  // SetFileInformationByHandle
#endif

// rand_s, for the names of private directories.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/platform.h"

#include <aclapi.h>
#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

#include <vector>

namespace platform {
namespace {

bool identityOf(HANDLE handle, FileIdentity* identity, BY_HANDLE_FILE_INFORMATION* details = nullptr) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return false;
    identity->device = info.dwVolumeSerialNumber;
    identity->file = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    if (details != nullptr) *details = info;
    return true;
}

// A regular disk file that no other name shares and that is no reparse
// point: writing to it cannot reach a file elsewhere.
bool isLoneRegularFile(HANDLE handle) {
    FileIdentity ignored;
    BY_HANDLE_FILE_INFORMATION info{};
    return GetFileType(handle) == FILE_TYPE_DISK && identityOf(handle, &ignored, &info) &&
           (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
           info.nNumberOfLinks == 1;
}

std::FILE* streamOf(HANDLE handle, bool text, bool reading = false) {
    const int access = reading ? _O_RDONLY : _O_WRONLY;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), access | (text ? _O_TEXT : _O_BINARY));
    if (fd < 0) {
        CloseHandle(handle);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, reading ? "rb" : (text ? "w" : "wb"));
    if (stream == nullptr) _close(fd);
    return stream;
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

// A piece of the process token (TokenUser or TokenOwner), in storage
// aligned for the structures it holds.
bool tokenInformation(TOKEN_INFORMATION_CLASS kind, std::vector<DWORD>& buffer) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    (void)GetTokenInformation(token, kind, nullptr, 0, &size);
    buffer.assign(size / sizeof(DWORD) + 1, 0);
    const bool read = size > 0 && GetTokenInformation(token, kind, buffer.data(), size, &size);
    CloseHandle(token);
    return read;
}

// The directory at `path` itself, never what a link there points to.
HANDLE openDirectory(const std::string& path, DWORD access) {
    return CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// New objects are owned by the token's default owner (for an elevated
// process the administrators group rather than the user).
bool ownedBySelf(HANDLE handle) {
    std::vector<DWORD> owner;
    if (!tokenInformation(TokenOwner, owner)) return false;
    PSID found = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &found, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    const bool same = found != nullptr && EqualSid(found, reinterpret_cast<TOKEN_OWNER*>(owner.data())->Owner);
    LocalFree(descriptor);
    return same;
}

}  // namespace

std::string makePrivateDirectory(const std::string& parent, FileIdentity* identity) {
    // An access list that lets the user alone in, inherited by every file
    // made inside and protected from what the parent would pass down.
    std::vector<DWORD> user;
    if (!tokenInformation(TokenUser, user)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
    std::vector<DWORD> aclBuffer(aclSize / sizeof(DWORD) + 1, 0);
    PACL acl = reinterpret_cast<PACL>(aclBuffer.data());
    SECURITY_DESCRIPTOR descriptor{};
    if (!InitializeAcl(acl, aclSize, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
        return {};
    SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, FALSE};
    for (int draw = 0; draw < 64; ++draw) {
        unsigned int number = 0;
        if (rand_s(&number) != 0) return {};
        char name[32];
        std::snprintf(name, sizeof name, "linemap-%08x", number);
        const std::string path = parent + name;
        if (!CreateDirectoryA(path.c_str(), &attributes)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return {};
        }
        HANDLE handle = openDirectory(path, FILE_READ_ATTRIBUTES);
        const bool known = handle != INVALID_HANDLE_VALUE && identityOf(handle, identity);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
        if (!known) {
            (void)RemoveDirectoryA(path.c_str());
            return {};
        }
        return path + pathSeparator;
    }
    return {};
}

bool isPrivateDirectory(const std::string& path, const FileIdentity& identity) {
    HANDLE handle = openDirectory(path, FILE_READ_ATTRIBUTES | READ_CONTROL);
    if (handle == INVALID_HANDLE_VALUE) return false;
    FileIdentity found;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool same = identityOf(handle, &found, &info) && found == identity &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && ownedBySelf(handle);
    CloseHandle(handle);
    return same;
}

void removePrivateDirectory(const std::string& path, const FileIdentity& identity, bool withFiles) noexcept {
    try {
        if (!isPrivateDirectory(path, identity)) return;
        WIN32_FIND_DATAA entry{};
        HANDLE search = withFiles ? FindFirstFileA((path + "*").c_str(), &entry) : INVALID_HANDLE_VALUE;
        if (search != INVALID_HANDLE_VALUE) {
            do {
                if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
                (void)DeleteFileA((path + entry.cFileName).c_str());
            } while (FindNextFileA(search, &entry));
            FindClose(search);
        }
        (void)RemoveDirectoryA(path.c_str());
    } catch (...) {
        // Out of memory: the directory stays.
    }
}

std::string tempDirectory() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(MAX_PATH, buffer);
    // 0 is failure; more than the buffer means the path did not fit. The
    // fallback names an invalid drive, so creating a file there fails.
    if (length == 0 || length > MAX_PATH) return "XX:\\";
    // TMP may hold a relative path, which GetTempPathA hands back as it is.
    char absolute[MAX_PATH + 1] = {};
    DWORD full = GetFullPathNameA(buffer, MAX_PATH, absolute, nullptr);
    if (full == 0 || full > MAX_PATH) return "XX:\\";
    std::string dir(absolute, full);
    if (!isSeparator(dir.back())) dir += pathSeparator;
    return dir;
}

bool isDirectory(const std::string& path) {
    struct _stat64i32 info {};
    return _stat64i32(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}

void removeFile(const char* path) noexcept { (void)_unlink(path); }

void removeFileIfSame(const char* path, const FileIdentity& identity) noexcept {
    // The file is compared and marked for deletion through one handle, so
    // nothing can take the name in between.
    HANDLE handle = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    FileIdentity found;
    if (identityOf(handle, &found) && found == identity) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        (void)SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition);
    }
    CloseHandle(handle);
}

int fileDescriptor(std::FILE* stream) { return _fileno(stream); }

CreateResult createExclusive(const std::string& path, std::FILE** stream, FileIdentity* identity) {
    // CREATE_NEW fails on any existing entry, a link included.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? CreateResult::exists
                                                                              : CreateResult::failed;
    }
    if (identity != nullptr && !identityOf(handle, identity)) {
        CloseHandle(handle);
        _unlink(path.c_str());
        return CreateResult::failed;
    }
    *stream = streamOf(handle, false);
    if (*stream == nullptr) {
        _unlink(path.c_str());
        return CreateResult::failed;
    }
    return CreateResult::created;
}

std::FILE* openInputFile(const std::string& path) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return streamOf(handle, false, true);
}

std::FILE* openOutputFile(const std::string& path) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, which the check
    // below then refuses.
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    if (!isLoneRegularFile(handle) || !SetEndOfFile(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    return streamOf(handle, false);
}

// Windows has no descriptor-relative calls; each part is checked on the way
// down instead, and links to directories (junctions, symbolic links) are
// refused as on POSIX.
DirectoryWriter::DirectoryWriter(const std::string& path) : path_(path), open_(isDirectory(path)) {
    if (!path_.empty() && !isSeparator(path_.back())) path_ += pathSeparator;
}

DirectoryWriter::~DirectoryWriter() = default;

bool DirectoryWriter::isOpen() const { return open_; }

std::FILE* DirectoryWriter::replaceFile(const std::string& name, bool text) {
    if (!open_) return nullptr;
    std::string path = path_;
    std::size_t start = 0;
    for (std::size_t end = 0; end < name.size(); ++end) {
        if (!isSeparator(name[end])) continue;
        const std::string part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        path += part;
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return nullptr;
        path += pathSeparator;
    }
    path += name.substr(start);
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
            return nullptr;
        // A file or a link goes; DeleteFileA removes a link itself.
        if (!DeleteFileA(path.c_str()) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            (void)RemoveDirectoryA(path.c_str());
    }
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return streamOf(handle, text);
}

ZeroPages::ZeroPages(std::size_t size) noexcept {
    if (size == 0) return;
    // Committed pages read as zeros and take memory only once touched.
    void* pages = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY);
    if (pages == nullptr) return;
    bytes_ = static_cast<unsigned char*>(pages);
    size_ = size;
}

ZeroPages::~ZeroPages() {
    if (bytes_ != nullptr) VirtualFree(bytes_, 0, MEM_RELEASE);
}

ZeroPages::ZeroPages(ZeroPages&& other) noexcept : bytes_(other.bytes_), size_(other.size_) {
    other.bytes_ = nullptr;
    other.size_ = 0;
}

void releaseFreeMemory() noexcept {}

uint64_t processId() { return static_cast<uint64_t>(_getpid()); }

namespace {

void (*terminationHandler)(int) = nullptr;

// Called on a thread the system starts for the event.
BOOL WINAPI onConsoleEvent(DWORD event) {
    if (terminationHandler == nullptr) return FALSE;
    terminationHandler(event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? 2 : 1);
    return TRUE;
}

}  // namespace

void onTerminationSignal(void (*handler)(int signal)) {
    terminationHandler = handler;
    (void)SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

void onFork(void (*)(), void (*)(), void (*)()) {}

void exitNow(int status) { _exit(status); }

}  // namespace platform
