// A copy of the DIEs of a read unit that one kernel keeps, for a rewrite
// that must leave the unit it came from as it was read (kernels that carry
// the same ELF image rewrite their own part of one read against their own
// finalizer records).
//
//   std::unique_ptr<CompilationUnit> own = copyUnit(*pristine.units[i], kept);
//
// Everything the copy points to inside a unit is its own: parents, units,
// allDies, references, matched subprograms, and the unit's bytes, which
// its blocks and block operands name by offset. Nothing is shared with the
// original, which the copy may outlive.
#pragma once

#include <memory>
#include <unordered_set>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

using DieSet = std::unordered_set<const Die*>;

// The root and the DIEs of `kept`, in the original's order. A kept DIE's
// parent must be kept too (a DIE under one that is not is not reached), and
// so must every DIE a kept one references: a reference out of the copy
// throws std::logic_error. The original is only read.
std::unique_ptr<CompilationUnit> copyUnit(const CompilationUnit& unit, const DieSet& kept);

}  // namespace dwarf_info
