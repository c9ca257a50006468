// Reads a unit's line table, keeping the rows of matched subprograms with
// native addresses.
//
//   if (unit.root.findAttribute(DW_AT_stmt_list) != nullptr)
//       readLineTable(reader.debug, unit.root, SubprogramRangeIndex(ranges));
//
// A row outside every range is dropped; a kept row's address becomes the
// record's base offset plus the translation of its offset into the range
// (0 stays 0). File names keep libdwarf's order with '\' turned into '/'.
// Throws BadDwarf "Unchecked error" when libdwarf fails and std::logic_error
// "Did not find matching address" when a record cannot translate; the root
// gets its table only when the whole table was read.
#pragma once

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/subprogram_range_index.h"

namespace dwarf_info {

void readLineTable(Dwarf_Debug debug, Die& root, const SubprogramRangeIndex& ranges);

}  // namespace dwarf_info
