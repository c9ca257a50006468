// Copies the entries of a DW_AT_ranges list (.debug_ranges) into the model.
#pragma once

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

class DwarfReader;

// Appends every entry libdwarf returns for the list at the attribute's
// unsigned value, end-of-list and base-address entries included, addresses
// and types unchanged. Throws BadDwarf "Unhandled error." on failure.
void readRangeList(DwarfReader& reader, const Die& die, Attribute& attribute);

}  // namespace dwarf_info
