#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <windows.h>

namespace platform {

std::string tempDirectory() {
    char buffer[MAX_PATH + 1] = {};
    DWORD length = GetTempPathA(MAX_PATH, buffer);
    // 0 is failure; more than the buffer means the path did not fit. The
    // fallback names an invalid drive, so creating a file there fails.
    if (length == 0 || length > MAX_PATH) return "XX:\\";
    return std::string(buffer, length);
}

bool isDirectory(const std::string& path) {
    struct _stat64i32 info {};
    return _stat64i32(path.c_str(), &info) == 0 && (info.st_mode & _S_IFDIR) != 0;
}

void removeFile(const char* path) noexcept { (void)_unlink(path); }

int fileDescriptor(std::FILE* stream) { return _fileno(stream); }

CreateResult createExclusive(const std::string& path, std::FILE** stream) {
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        return (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) ? CreateResult::exists
                                                                              : CreateResult::failed;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
        return CreateResult::failed;
    }
    *stream = _fdopen(fd, "wb");
    if (*stream == nullptr) {
        _close(fd);
        _unlink(path.c_str());
        return CreateResult::failed;
    }
    return CreateResult::created;
}

uint64_t processId() { return static_cast<uint64_t>(_getpid()); }

}  // namespace platform
