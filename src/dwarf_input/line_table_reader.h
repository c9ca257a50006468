// Reads a unit's line table ahead of its DIE tree: the file names and every
// row, addresses as the front end wrote them. The rewrite later keeps the
// rows it wants (rewrite/line_row_rewriter.h).
//
//   if (unit.root.findAttribute(DW_AT_stmt_list) != nullptr)
//       unit.preReadLines = preReadLineTable(reader.debug, unit.root.handle, reader.inputSize());
//
// File names keep libdwarf's order with '\' turned into '/'; a row's file
// number n names files[n - 1] whatever the table's version: DWARF 5 numbers
// are renumbered as FileNumbering says, and a DWARF 5 table that repeats its
// primary file lists it once.
// Failures are kept in the result, not thrown, after the rows read before
// them: BadDwarf "Unchecked error" when libdwarf fails, BadDwarf "Line table
// file names no directory." for a file naming a directory the table lacks.
#pragma once

#include <cstdint>
#include <memory>

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

// `inputSize` bounds the section's size, which the file's headers may forge
// (0: unknown).
std::unique_ptr<PreReadLineTable> preReadLineTable(Dwarf_Debug debug, Dwarf_Die root, uint64_t inputSize = 0);

}  // namespace dwarf_info
