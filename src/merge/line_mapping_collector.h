// What the host's line-mapping table takes from a rewritten model: every
// unit's rows as mappings and its source files, units in file order.
#pragma once

#include <memory>
#include <vector>

#include "common/line_mapping.h"
#include "dwarf_input/debug_info_model.h"

namespace merge {

// Appends one entry per source file of every unit's line table to
// `fileTable`, and one mapping per row that does not end a sequence to
// `lineMappings`, its file index counted across the whole file table.
// Throws common::InputError "Line row names no file." for a row whose file
// number is not one of its unit's files.
void collectLineMappings(const std::vector<std::unique_ptr<dwarf_info::CompilationUnit>>& units,
                         common::LineMappingList& lineMappings, common::FileTable& fileTable);

}  // namespace merge
