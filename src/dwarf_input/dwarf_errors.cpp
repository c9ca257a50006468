/*
 * Turns failed libdwarf calls into BadDwarf exceptions, copying libdwarf's reason into the
 * message.
 */
#include "dwarf_input/dwarf_errors.h"

namespace dwarf_info {

BadDwarf libdwarfFailure(const std::string& text, Dwarf_Error error) {
    if (error == nullptr) return BadDwarf(text);
    const char* detail = dwarf_errmsg(error);
    // Adding a null pointer to a string is undefined, hence the empty fallback.
    return BadDwarf(text + ": " + (detail != nullptr ? detail : ""));
}

void requireOk(int result, const Dwarf_Error& error, const char* text) {
    if (result != DW_DLV_OK) throw libdwarfFailure(text, result == DW_DLV_ERROR ? error : nullptr);
}

}  // namespace dwarf_info
