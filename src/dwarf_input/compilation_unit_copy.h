// A copy of the DIEs of a read unit that one kernel keeps, for a rewrite
// that must leave the unit it came from as it was read (kernels that carry
// the same ELF image rewrite their own part of one read against their own
// finalizer records).
//
//   std::unique_ptr<CompilationUnit> own = copyUnit(*pristine.units[i], kept);
//   own = copyUnit(*pristine.units[i], kept, &rowPositions);   // only those line rows
//
// Everything the copy points to inside a unit is its own: parents, units,
// allDies, references, matched subprograms, and the unit's bytes, which
// its blocks and block operands name by offset. Nothing is shared with the
// original, which the copy may outlive.
#pragma once

#include <cstddef>
#include <memory>
#include <unordered_set>
#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

using DieSet = std::unordered_set<const Die*>;

// The root and the DIEs of `kept`, in the original's order. A kept DIE's
// parent must be kept too (a DIE under one that is not is not reached), and
// so must every DIE a kept one references: a reference out of the copy
// throws std::logic_error. The original is only read. Given `rows`, the
// positions of some of the pre-read line rows in ascending order, the
// copy's pre-read table holds only those (its files, numbering and failure
// all the same): a unit's table may cover a whole program, of which one
// kernel's rewrite keeps a small part.
std::unique_ptr<CompilationUnit> copyUnit(const CompilationUnit& unit, const DieSet& kept,
                                          const std::vector<std::size_t>* rows = nullptr);

}  // namespace dwarf_info
