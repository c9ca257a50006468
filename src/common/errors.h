// Whose fault a failure is, told by the type of what is thrown:
//
//   throw common::InputError(messages::incorrectMagic);    // the input is bad
//   throw common::EnvironmentError(messages::failedToOpen); // I/O or the system failed
//   throw std::logic_error(messages::unitLayout);           // an invariant of ours broke
//
// The DWARF reader's own BadDwarf and NoDwarf are input errors too; memory
// that runs out is std::bad_alloc. Every export and mergeDebugInfo catch them
// all alike, so the type changes no status: it tells a reader of the code,
// a test and a tool what went wrong, and a bad file is never a logic error.
#pragma once

#include <stdexcept>
#include <string>

namespace common {

// The input is malformed, truncated or of a kind the library does not take;
// the message is about the file.
class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string& what) : std::runtime_error(what) {}
    explicit InputError(const char* what) : std::runtime_error(what) {}
};

// The environment failed: a file could not be opened, created, read or
// written, or the system refused a resource.
class EnvironmentError : public std::runtime_error {
public:
    explicit EnvironmentError(const std::string& what) : std::runtime_error(what) {}
    explicit EnvironmentError(const char* what) : std::runtime_error(what) {}
};

}  // namespace common
