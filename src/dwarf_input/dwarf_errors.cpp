/*
 * Turns libdwarf results into BadDwarf exceptions, with the text composed at construction so that
 * what() no longer needs the error object.
 */
#include "dwarf_input/dwarf_errors.h"

namespace dwarf_info {

namespace {

std::string withErrorText(const std::string& text, Dwarf_Error error) {
    if (error == nullptr) return text;
    const char* detail = dwarf_errmsg(error);
    return text + ": " + (detail != nullptr ? detail : "");
}

}  // namespace

BadDwarf::BadDwarf(const std::string& text, Dwarf_Error error) : message_(withErrorText(text, error)), error_(error) {}

BadDwarf BadDwarf::detached(const std::string& text, Dwarf_Error error) {
    BadDwarf failure(text, error);
    // The message was built from the error one line earlier, so dropping the pointer loses no
    // text.
    failure.error_ = nullptr;
    return failure;
}

void requireOk(int result, const Dwarf_Error& error, const char* text) {
    if (result != DW_DLV_OK) throw BadDwarf(text, result == DW_DLV_ERROR ? error : nullptr);
}

}  // namespace dwarf_info
