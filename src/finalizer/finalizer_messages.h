// The fixed error texts of the finalizer debug-info subsystem, in one place so
// that they can be found and asserted by tests.
#pragma once

namespace finalizer_debug_info {
namespace messages {

constexpr const char* failedToOpen = "Failed to open finalizer debug info file.";
constexpr const char* failedToRead = "Failed to read finalizer debug info file.";
constexpr const char* incorrectMagic = "Incorrect magic number";
constexpr const char* truncated = "Finalizer debug info file is truncated.";
constexpr const char* noMatchingAddress = "Did not find matching address";

}  // namespace messages
}  // namespace finalizer_debug_info
