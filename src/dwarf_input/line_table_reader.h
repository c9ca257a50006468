// Reads a unit's line table ahead of its DIE tree: the file names and every
// row, addresses as the front end wrote them, decoded by the library's own
// line program decoder. The rewrite later keeps the rows it wants
// (rewrite/line_row_rewriter.h).
//
//   if (unit.root.findAttribute(DW_AT_stmt_list) != nullptr)
//       unit.preReadLines = preReadLineTable(reader.lineSections(), reader.debug, rootHandle);
//
// File names keep the table's order with '\' turned into '/'; a row's file
// number n names files[n - 1] whatever the table's version: DWARF 5 numbers
// are renumbered as FileNumbering says, and a DWARF 5 table that repeats its
// primary file lists it once.
// Failures of the table are kept in the result, not thrown, and it keeps no
// row (the decoder's BadDwarf, or "Line table file names no directory." for
// a file naming a directory the table lacks); only std::bad_alloc leaves at
// once.
#pragma once

#include <memory>

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/line_program_input.h"

namespace dwarf_info {

std::unique_ptr<PreReadLineTable> preReadLineTable(const LineSections& sections, Dwarf_Debug debug, Dwarf_Die root);
// The same, taking the sections from `debug`'s ELF handle itself.
std::unique_ptr<PreReadLineTable> preReadLineTable(Dwarf_Debug debug, Dwarf_Die root);

}  // namespace dwarf_info
