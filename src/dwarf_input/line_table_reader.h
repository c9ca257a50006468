// Reads a unit's line table, keeping the rows of matched subprograms with
// native addresses.
//
//   if (unit.root.findAttribute(DW_AT_stmt_list) != nullptr)
//       readLineTable(reader.debug, unit.root, SubprogramRangeIndex(ranges));
//
// A row outside every range is dropped; a kept row's address becomes the
// record's base offset plus the translation of its offset into the range
// (0 stays 0). File names keep libdwarf's order with '\' turned into '/';
// a row's file number n names files[n - 1] whatever the table's version:
// DWARF 5 numbers are renumbered as FileNumbering says, and a DWARF 5 table
// that repeats its primary file lists it once.
// Throws the decoder's BadDwarf when the table cannot be read, BadDwarf
// "Line row names no file." for a kept row whose file number is 0 (before DWARF 5) or
// past the files, and std::logic_error
// "Did not find matching address" when a record cannot translate; the root
// gets its table only when the whole table was read.
#pragma once

#include <memory>

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/line_program_input.h"
#include "dwarf_input/subprogram_range_index.h"

namespace dwarf_info {

void readLineTable(Dwarf_Debug debug, Die& root, const SubprogramRangeIndex& ranges);

// Everything readLineTable takes from the unit's line program, read ahead
// by the line program decoder: the file names and every row. Failures of
// the table are kept in the result, not thrown, and it keeps no row; only
// std::bad_alloc leaves at once.
// readLineTable uses the unit's preReadLines when it is there, and reads
// anew when not. The second form takes the sections from `debug`'s ELF
// handle itself.
std::unique_ptr<PreReadLineTable> preReadLineTable(const LineSections& sections, Dwarf_Debug debug, Dwarf_Die root);
std::unique_ptr<PreReadLineTable> preReadLineTable(Dwarf_Debug debug, Dwarf_Die root);

}  // namespace dwarf_info
