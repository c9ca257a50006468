// Drops the code of subprograms the finalizer did not emit and lists the
// code ranges of the matched ones.
//
//   std::vector<SubprogramRange> ranges = stripAndBuildRanges(matches);
//
// Matches without a record lose their DW_AT_low_pc and DW_AT_high_pc and
// leave the list; every remaining match whose record is not
// emptyFunctionRecord and whose DIE has both bounds gets a range, in order.
#pragma once

#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

std::vector<SubprogramRange> stripAndBuildRanges(std::vector<SubprogramMatch>& matches);

}  // namespace dwarf_info
