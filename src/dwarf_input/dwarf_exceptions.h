// The two exceptions of DWARF input. Both derive from std::exception only,
// so a handler for std::runtime_error does not catch them. Kept apart from
// the libdwarf calls that raise most of them (dwarf_errors.h), so that the
// rewrite, which raises them too, sees no libdwarf.
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace dwarf_info {

class BadDwarf : public std::exception {
public:
    explicit BadDwarf(std::string text) : message_(std::move(text)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class NoDwarf : public std::exception {
public:
    explicit NoDwarf(std::string text) : message_(std::move(text)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

}  // namespace dwarf_info
