// Copies the entries of a DW_AT_ranges list into the model: a DWARF 2 to 4
// list in .debug_ranges, or a DWARF 5 list in .debug_rnglists, which reads
// as the DWARF 2 to 4 list of the same ranges would.
#pragma once

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

class DwarfReader;

// Appends the entries of the list the attribute names. For .debug_ranges
// that is every entry libdwarf returns for the offset in the attribute's
// unsigned value, end-of-list and base-address entries included, addresses
// and types unchanged.
//
// For a DWARF 5 list (class rnglist: a DW_FORM_rnglistx index or a
// DW_FORM_sec_offset offset in the unsigned value), base address entries
// become base-address entries (address 1 all ones in the unit's address
// size, address 2 the base), the end of the list an end-of-list entry (0, 0),
// and every range an address pair with indexes and lengths resolved and the
// addresses taken relative to the base in force, as .debug_ranges holds
// them. The attribute's unsigned value becomes the list's offset in
// .debug_rnglists.
//
// Throws BadDwarf "Unhandled error." when libdwarf cannot read the list or
// cannot resolve its addresses.
// `dieHandle` is libdwarf's DIE of `die`.
void readRangeList(DwarfReader& reader, const Die& die, Dwarf_Die dieHandle, Attribute& attribute,
                   Dwarf_Attribute handle);

}  // namespace dwarf_info
