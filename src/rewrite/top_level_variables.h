// Rewrites the locations of a unit's global variables.
//
//   rewriteTopLevelVariables(unit.root, reader.registerMapVersion);
//
// The root's direct DW_TAG_variable children belong to no function; they are
// rewritten, each DIE itself and not its children, against a record named
// "dummy" with base offset 0 and no translation map, made only when there is
// at least one such variable.
#pragma once

#include <cstdint>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

finalizer_debug_info::FunctionRecord makeDummyRecord(uint32_t registerMapVersion);

void rewriteTopLevelVariables(Die& root, uint32_t registerMapVersion);

}  // namespace dwarf_info
