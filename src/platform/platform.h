// The few operating-system services the library needs, one spelling per
// platform. Windows builds use the C runtime and Win32 calls; everything
// else uses POSIX.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

#if defined(_WIN32)
constexpr char pathSeparator = '\\';
#else
constexpr char pathSeparator = '/';
#endif

// The system's temporary directory, always ending in pathSeparator.
// Windows: GetTempPathA with a 260-character buffer, or "XX:\" when that
// fails or does not fit. POSIX: $TMPDIR when set and not empty, else /tmp.
std::string tempDirectory();

// True when `path` names an existing directory.
bool isDirectory(const std::string& path);

// Deletes a file; the result is deliberately ignored by every caller. Takes
// the C string so that clean-up allocates nothing, also when memory has run
// out.
void removeFile(const char* path) noexcept;

// Descriptor of an open stream, for libdwarf and libelf.
int fileDescriptor(std::FILE* stream);

enum class CreateResult { created, exists, failed };

// Creates `path` for binary writing only if it does not exist yet, readable
// and writable by the owner alone. On `created`, *stream is the open file.
CreateResult createExclusive(const std::string& path, std::FILE** stream);

// Something that differs between two processes running at once.
uint64_t processId();

}  // namespace platform
