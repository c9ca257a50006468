// The two exceptions of DWARF input. Both derive from std::exception only,
// so a handler for std::runtime_error does not catch them.
#pragma once

#include <exception>
#include <string>

#include <libdwarf.h>

namespace dwarf_info {

class BadDwarf : public std::exception {
public:
    // With an error object the message is text + ": " + dwarf_errmsg(error).
    explicit BadDwarf(const std::string& text, Dwarf_Error error = nullptr);
    const char* what() const noexcept override { return message_.c_str(); }
    Dwarf_Error error() const { return error_; }

private:
    std::string message_;
    Dwarf_Error error_;
};

class NoDwarf : public std::exception {
public:
    explicit NoDwarf(std::string text) : message_(std::move(text)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace dwarf_info
