// Rewrites variable locations from front-end registers into the finalizer's
// registers and memory, over native code ranges.
//
//   rewriteSubtreeLocations(*range.die, *range.record);   // a subprogram's DIEs
//   rewriteLocation(variable, dummyRecord);                // one DIE
//
// Only the first DW_AT_location of a DIE is replaced; its DW_AT_segment, if
// any, selects how the location is built and stays as it is. Throws BadDwarf
// "Trying to get offset from invalid operation" for a segmented location
// that starts with neither an address nor a base register.
#pragma once

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

void rewriteLocation(Die& die, const finalizer_debug_info::FunctionRecord& record);

// Every descendant of `die`, each child's subtree before the child itself;
// `die` itself is left alone.
void rewriteSubtreeLocations(Die& die, const finalizer_debug_info::FunctionRecord& record);

}  // namespace dwarf_info
