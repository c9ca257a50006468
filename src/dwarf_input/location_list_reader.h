// Turns the location description of a location-valued attribute into model
// entries, for every DWARF version. A single expression, a list in
// .debug_loc and a DWARF 5 list in .debug_loclists come out alike: one
// entry per description. A single expression holds everywhere (lowPc =
// highPc = 0); a description of a list keeps the front-end code it holds
// over, [lowPc, highPc), as positions in the function that encloses the DIE
// (address - the function's low_pc, the positions of the finalizer's
// register map), until the location rewrite gives it native addresses.
//
//   Attribute attribute;  // DW_AT_location of `die`, its value read
//   if (std::optional<uint64_t> offset =
//           readLocationList(die, dieHandle, handle, attribute.locationList()))
//       attribute.unsignedValue = *offset;  // a DWARF 5 list
#pragma once

#include <cstdint>
#include <optional>

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

// Replaces `target` with the descriptions of `attribute`, a location of
// `die`. A list of DWARF 2 to 4 gives an entry for each of its entries but
// the end of the list (a base address selection gives one without
// operations over no code, lowPc = highPc = all ones); a DWARF 5 list gives
// one for each entry that holds a description, its base address and end
// entries give none, and its default location comes first, valid
// everywhere. A description over no code (its end not above its start, or
// all of it before the function's low_pc, or its .debug_addr missing) gives
// none. Outside a function with a low_pc the bounds stay front-end
// addresses. DWARF 5 operations are given as their DWARF 2 to 4
// counterparts: DW_OP_addrx as DW_OP_addr with the address it names,
// DW_OP_constx as DW_OP_constu with the value, DW_OP_entry_value as
// DW_OP_GNU_entry_value.
// Returns the list's offset in .debug_loclists for a DWARF 5 list, nothing
// otherwise. Throws BadDwarf "Unhandled error." when libdwarf cannot read
// the attribute as a location.
// `dieHandle` is libdwarf's DIE of `die`.
std::optional<uint64_t> readLocationList(const Die& die, Dwarf_Die dieHandle, Dwarf_Attribute attribute,
                                         LocationList& target);

}  // namespace dwarf_info
