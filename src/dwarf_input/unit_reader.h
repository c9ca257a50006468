// Reads one compilation unit: its header and its whole DIE tree with every
// attribute value, in the order libdwarf walks it.
#pragma once

#include <memory>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

class DwarfReader;

// The next unit of the reader's instance, or null when none is left. The
// unit's allDies holds the root first and then every DIE in pre-order;
// children are in sibling order. A unit whose reading throws is destroyed
// with its DIEs. Throws BadDwarf "Unchecked error" for a failing libdwarf call.
std::unique_ptr<CompilationUnit> readNextUnit(DwarfReader& reader);

}  // namespace dwarf_info
