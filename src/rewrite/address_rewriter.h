// Turns the address attributes of one unit into native code offsets.
//
//   rewriteAddresses(allDies, SubprogramRangeIndex(ranges));
//
// Every DW_FORM_addr attribute inside a matched subprogram's range is
// rewritten through that range's record; addresses outside every range stay.
// Afterwards every ancestor of a changed DIE is widened to cover its
// descendants' new low_pc and high_pc. Throws common::InputError
// "Did not find matching address" when a record cannot translate.
#pragma once

#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "rewrite/subprogram_range_index.h"

namespace dwarf_info {

void rewriteAddresses(const std::vector<Die*>& allDies, const SubprogramRangeIndex& ranges);

}  // namespace dwarf_info
