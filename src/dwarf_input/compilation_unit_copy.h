// A deep copy of a read unit, for a rewrite that must leave the unit it
// came from as it was read (kernels that carry the same ELF image rewrite
// one read each against their own finalizer records).
//
//   std::unique_ptr<CompilationUnit> own = copyUnit(*pristine.units[i]);
//
// Everything the copy points to inside a unit is its own: parents, units,
// allDies, references, matched subprograms and the blocks of readBlocks.
// libdwarf's handles and blocks are shared with the original, so the copy
// must not outlive the libdwarf instance that read the original.
#pragma once

#include <memory>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

std::unique_ptr<CompilationUnit> copyUnit(const CompilationUnit& unit);

}  // namespace dwarf_info
