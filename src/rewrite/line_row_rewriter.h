// Keeps the line rows of matched subprograms, with native addresses.
//
//   if (unit.preReadLines) rewriteLineRows(unit, SubprogramRangeIndex(ranges, unmatched));
//
// The rows are the ones the reader took from the unit's line table ahead of
// the rewrite (line_table_reader.h). A row outside every range is dropped; a
// kept row's address becomes the record's base offset plus the translation
// of its offset into the range (0 stays 0).
// Throws BadDwarf "Line row names no file." for a kept row whose file number
// is 0 (before DWARF 5) or past the files, common::InputError "Did not find
// matching address" when a record cannot translate, and the reader's own
// failure, after the rows read before it; the root gets its table only when
// the whole table was read.
#pragma once

#include "dwarf_input/debug_info_model.h"
#include "rewrite/subprogram_range_index.h"

namespace dwarf_info {

// Takes the unit's preReadLines; a unit without them keeps its root as it is.
void rewriteLineRows(CompilationUnit& unit, const SubprogramRangeIndex& ranges);

}  // namespace dwarf_info
