// The two exceptions of DWARF input. Both derive from std::exception only,
// so a handler for std::runtime_error does not catch them.
#pragma once

#include <exception>
#include <string>
#include <utility>

#include <libdwarf.h>

namespace dwarf_info {

class BadDwarf : public std::exception {
public:
    // With an error object the message is text + ": " + dwarf_errmsg(error).
    explicit BadDwarf(const std::string& text, Dwarf_Error error = nullptr);
    // The same message, without keeping the error object: for errors that
    // the caller releases at once because no libdwarf instance owns them.
    static BadDwarf detached(const std::string& text, Dwarf_Error error);
    const char* what() const noexcept override { return message_.c_str(); }
    // Owned by the libdwarf instance: valid until the reader is closed.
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

// Throws BadDwarf(text) unless `result` is DW_DLV_OK. The error object goes
// with it only for DW_DLV_ERROR; DW_DLV_NO_ENTRY carries the text alone.
// `error` is taken by reference so that requireOk(call(&error), error, ...)
// sees what the call stored, whatever the order the arguments are evaluated in.
void requireOk(int result, const Dwarf_Error& error, const char* text);

}  // namespace dwarf_info
