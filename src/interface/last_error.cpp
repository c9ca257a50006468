/*
 * Words the failures of reads, merges, dumps and buffer copies for the user. failureText joins an
 * exception's text to the merge's cause and sends the result through plainReason, so codes are
 * stripped from both; the other functions set the caller's values into fixed sentences.
 */
#include "interface/last_error.h"

#include <cerrno>
#include <cstring>
#include <new>

namespace line_mapper {

std::string failureText(const std::exception& failure, const std::string& cause) {
    // The runtime's own word for it ("std::bad_alloc") means nothing to a user.
    const std::string what = dynamic_cast<const std::bad_alloc*>(&failure) != nullptr ? std::strerror(ENOMEM)
                                                                                       : failure.what();
    return plainReason(cause.empty() ? what : what + " " + cause);
}

std::string plainReason(std::string text) {
    static const std::string code = "DW_DLE_";
    // Each erase moves the rest of the text down to `at`, so the search resumes there and finds a
    // code that follows directly.
    for (std::size_t at = text.find(code); at != std::string::npos; at = text.find(code, at)) {
        // The code, its number in parentheses, and what separates it from
        // the words after it.
        std::size_t end = text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_", at + code.size());
        // For "DW_DLE_MDE (10) mangled", `end` goes from 10 to 15, past the parenthesis, then to
        // 16, the "m".
        if (end != std::string::npos && text.compare(end, 2, " (") == 0) {
            const std::size_t close = text.find(')', end);
            if (close != std::string::npos) end = close + 1;
        }
        // Nothing but separators after the code means erasing through the end of the text.
        end = end == std::string::npos ? text.size() : text.find_first_not_of(": ", end);
        text.erase(at, (end == std::string::npos ? text.size() : end) - at);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == ':')) text.pop_back();
    return text;
}

// For the error text, `needed` counts its terminating NUL.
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
