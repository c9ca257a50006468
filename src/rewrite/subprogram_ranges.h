// Drops the code of subprograms the finalizer did not emit and lists the
// code ranges of the matched ones.
//
//   std::vector<CodeBounds> unmatched = unmatchedCode(matches);  // first
//   std::vector<SubprogramRange> ranges = stripAndBuildRanges(matches);
//
// Matches without a record lose their code: the DIE and every DIE below it
// lose their DW_AT_low_pc, DW_AT_high_pc, DW_AT_ranges and other address
// attributes and the location list entries bound to code, and the match
// leaves the list. Every remaining match whose record is not
// emptyFunctionRecord and whose DIE has both bounds gets a range, in order.
#pragma once

#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "rewrite/subprogram_range_index.h"

namespace dwarf_info {

// The front-end code of the matches without a record, while they still have
// it: the bounds of those with both as addresses, in order.
std::vector<CodeBounds> unmatchedCode(const std::vector<SubprogramMatch>& matches);

std::vector<SubprogramRange> stripAndBuildRanges(std::vector<SubprogramMatch>& matches);

}  // namespace dwarf_info
