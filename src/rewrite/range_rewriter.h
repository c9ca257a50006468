// Turns the DW_AT_ranges lists of a rewritten unit into native terms.
//
//   rewriteRanges(unit, index, unitBase);   // after rewriteAddresses
//
// Each list is resolved first: base-address entries change the base that
// the pairs after them are relative to; before any, the base is the unit's
// DW_AT_low_pc as the front end wrote it (`unitBase`). A pair of a DIE below
// the root goes through the matched subprogram whose code holds both its
// ends, by the rule its DW_AT_low_pc and DW_AT_high_pc would follow; a pair
// no matched subprogram holds is dropped. The root's list becomes the native
// code of the matched subprograms its pairs cover. The result is a list of
// address pairs with absolute native addresses and no end entry; a list left
// empty drops its attribute.
#pragma once

#include <cstdint>

#include "dwarf_input/debug_info_model.h"
#include "rewrite/subprogram_range_index.h"

namespace dwarf_info {

void rewriteRanges(CompilationUnit& unit, const SubprogramRangeIndex& index, uint64_t unitBase);

}  // namespace dwarf_info
