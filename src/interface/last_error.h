// The words of a failed call, in one place: the exported last error
// (OclDbgGetLastError) and ocl-linemap's show, dump and diagnose say the
// same thing about the same failure.
//
//   try { mapper.mergeKernels(&cause); }
//   catch (const std::exception& e) { text = failureText(e, cause); }
//   // "Unable to merge debug info for histogram. Incorrect magic number"
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace line_mapper {

// A failed read or merge: the failure (which names the kernel) followed by
// the merge's own cause, when it gave one, in plain words.
std::string failureText(const std::exception& failure, const std::string& cause);

// `text` without libdwarf's error codes ("DW_DLE_MDE (10) mangled debugging
// entry" becomes "mangled debugging entry"), which mean nothing to a user.
std::string plainReason(std::string text);

namespace messages {
constexpr const char* noData = "No debug information has been read into this handle.";
constexpr const char* sizeQuery = "A size query takes a buffer size of 0 and a null buffer.";
constexpr const char* noSizeOut = "Neither a buffer nor a place for the size was given.";
constexpr const char* noDirectory = "No dump directory given (a null pointer).";
}  // namespace messages

// "The buffer of N bytes is too small: the table needs M." (`what`: "table", "text").
std::string bufferTooSmall(const char* what, uint64_t given, uint64_t needed);
// "'DIR' is not an existing directory."
std::string notADirectory(const std::string& directory);
// "The dump into 'DIR' stopped: ..." for a dump that failed midway.
std::string dumpFailed(const std::string& directory);

}  // namespace line_mapper
