// Failures of libdwarf calls, as the exceptions of DWARF input
// (dwarf_exceptions.h).
#pragma once

#include <string>

#include <libdwarf.h>

#include "dwarf_input/dwarf_exceptions.h"

namespace dwarf_info {

// BadDwarf with the message text + ": " + dwarf_errmsg(error), or `text`
// alone without an error object. The object itself is not kept: the
// failure outlives the libdwarf instance that owns it, which ends with the
// read.
BadDwarf libdwarfFailure(const std::string& text, Dwarf_Error error);

// Throws BadDwarf(text) unless `result` is DW_DLV_OK. libdwarf's reason goes
// with it only for DW_DLV_ERROR; DW_DLV_NO_ENTRY carries the text alone.
// `error` is taken by reference so that requireOk(call(&error), error, ...)
// sees what the call stored, whatever the order the arguments are evaluated in.
void requireOk(int result, const Dwarf_Error& error, const char* text);

}  // namespace dwarf_info
