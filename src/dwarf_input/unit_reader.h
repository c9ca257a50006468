// Reads one compilation unit of any DWARF version: its header and its whole
// DIE tree with every attribute value, in the order libdwarf walks it.
#pragma once

#include <cstddef>
#include <memory>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

class DwarfReader;

// The deepest DIE below a unit's root that is read (the root's children are
// at depth 1): far beyond what compilers write, and low enough that the
// reading of a chain this deep stays fast.
constexpr std::size_t maxNestingDepth = 10000;

// The next compile or partial unit of the reader's instance, or null when
// none is left; DWARF 5 type units are stepped over. The unit's allDies holds
// the root first and then every DIE in pre-order; children are in sibling
// order. DWARF 5 call-site entries are named as DWARF 4 producers name them
// (call_site_names.h), and every attribute is in a DWARF 2 to 4 form
// (form_normaliser.h). A unit whose reading throws is destroyed with its
// DIEs. Throws BadDwarf "Unchecked error" for a failing libdwarf call,
// "Split DWARF units are not supported" for a skeleton or split unit,
// "Unsupported unit type" for any other unit type, "DIE nesting is too
// deep." for a DIE deeper than maxNestingDepth, and
// "Unreadable range list tables" (list_tables.h) before the first unit.
std::unique_ptr<CompilationUnit> readNextUnit(DwarfReader& reader);

}  // namespace dwarf_info
