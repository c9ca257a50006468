// Walks the descriptions of a location attribute and their operations as
// libdwarf gives them, for the tools that look at a file's locations
// without building the model (the census, the stand-in finalizer writer).
//
//   forEachLocationDescription(attribute, failureText,
//       [&](Dwarf_Locdesc_c description, Dwarf_Unsigned operationCount) {
//           forEachLocationOperation(description, operationCount, failureText,
//               [&](Dwarf_Small atom, Dwarf_Unsigned operand1) { ... });
//           return true;    // false stops the walk
//       });
//
// Every libdwarf failure throws BadDwarf with `failureText`.
#pragma once

#include <functional>

#include <libdwarf.h>

namespace dwarf_info {

// False when the attribute has no location at all.
bool forEachLocationDescription(Dwarf_Attribute attribute, const char* failureText,
                                const std::function<bool(Dwarf_Locdesc_c, Dwarf_Unsigned)>& visit);

void forEachLocationOperation(Dwarf_Locdesc_c description, Dwarf_Unsigned operationCount, const char* failureText,
                              const std::function<void(Dwarf_Small, Dwarf_Unsigned)>& visit);

}  // namespace dwarf_info
