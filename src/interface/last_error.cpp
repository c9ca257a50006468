#include "interface/last_error.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace line_mapper {

std::string failureText(const std::exception& failure, const std::string& cause) {
    // The runtime's own word for it ("std::bad_alloc") means nothing to a user.
    const std::string what = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ? std::strerror(ENOMEM)
                                                                                       : failure.what();
    return cause.empty() ? what : what + " " + cause;
}

std::string bufferTooSmall(const char* what, uint64_t given, uint64_t needed) {
    return "The buffer of " + std::to_string(given) + " bytes is too small: the " + what + " needs " +
           std::to_string(needed) + ".";
}

std::string notADirectory(const std::string& directory) {
    return "'" + directory + "' is not an existing directory.";
}

std::string dumpFailed(const std::string& directory) {
    return "The dump into '" + directory +
           "' stopped: a kernel name leaves the directory or names a subdirectory that is missing or a link, or a "
           "file could not be created or written in full.";
}

}  // namespace line_mapper
