// DWARF 5's call-site entries under the names DWARF 4 producers give them.
// DWARF 5 adopted the GNU call-site extension with numbers of its own
// (DW_TAG_call_site for DW_TAG_GNU_call_site, DW_AT_call_origin for the
// call site's DW_AT_abstract_origin, DW_AT_call_return_pc for its
// DW_AT_low_pc, ...). The merged file is DWARF 2 with the extensions a
// DWARF 4 input brings, so the reader names a DWARF 5 call site as clang
// names it with -gdwarf-4, and both builds of a kernel read alike.
#pragma once

#include <cstdint>
#include <optional>

namespace dwarf_info {

// The GNU tag of a DWARF 5 call-site tag; any other tag unchanged.
uint16_t callSiteTagOfDwarf4(uint16_t tag);

// The DWARF 4 (GNU) attribute of a DWARF 5 call-site attribute; any other
// attribute unchanged. None for DW_AT_call_pc, the address of a tail call's
// jump: the extension names only the address after a call, which a DWARF 4
// build gives instead and a DWARF 5 build does not hold; it is not kept.
std::optional<uint16_t> callSiteAttributeOfDwarf4(uint16_t code);

}  // namespace dwarf_info
