// Ties the subprogram DIEs of one unit to the finalizer's function records.
//
//   std::vector<SubprogramMatch> matches =
//       matchSubprograms(unit.allDies, records, reader.isVardoProducer());
//
// A subprogram is named by its linkage name (through DW_AT_specification or
// DW_AT_abstract_origin when it has none); the abstract instance of an
// inlined function is never matched, its concrete copies are. A match's
// record is null (no function: the code is stripped), a record of the list,
// or &finalizer_debug_info::emptyFunctionRecord (the subprogram encloses a
// matched one and keeps its own addresses). Records are referred to by
// address, so the list must not be resized while the matches are in use.
#pragma once

#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

// One match per DW_TAG_subprogram of `allDies`, in allDies-list order.
std::vector<SubprogramMatch> matchSubprograms(const std::vector<Die*>& allDies,
                                              const finalizer_debug_info::FunctionRecordList& functions,
                                              bool isVardoProducer);

}  // namespace dwarf_info
