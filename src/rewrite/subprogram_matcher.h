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
// Code that asks about one subprogram at a time (the retention report) asks
// SubprogramRecords, the rule matchSubprograms starts from.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

// The record a subprogram names of itself, by Die::linkageName in the
// finalizer's spelling: the first record in list order whose name equals it,
// or for Vardo C a record at base offset 0 whose name begins it; only records
// with a non-empty map in force take part. The names are indexed once.
// `functions` must outlive the index and keep its size.
class SubprogramRecords {
public:
    SubprogramRecords(const finalizer_debug_info::FunctionRecordList& functions, bool isVardoProducer);
    ~SubprogramRecords();
    SubprogramRecords(const SubprogramRecords&) = delete;
    SubprogramRecords& operator=(const SubprogramRecords&) = delete;

    // Null when no record matches, and for the abstract instance of an
    // inlined function. The record of an enclosing subprogram or of a
    // declaration is matchSubprograms' business, not this one's.
    const finalizer_debug_info::FunctionRecord* recordOf(const Die& subprogram) const;

private:
    class Names;
    std::unique_ptr<const Names> names_;
};

// One match per DW_TAG_subprogram of `allDies`, in allDies-list order.
std::vector<SubprogramMatch> matchSubprograms(const std::vector<Die*>& allDies,
                                              const finalizer_debug_info::FunctionRecordList& functions,
                                              bool isVardoProducer);

// The subprograms of `allDies` in order, each with the name it matches
// records by (none for an abstract instance): what matching takes from the
// DIEs, taken once for a model that many record lists are matched against.
struct NamedSubprograms {
    std::vector<Die*> dies;
    std::vector<std::optional<std::string>> names;  // in the finalizer's spelling
};
NamedSubprograms nameSubprograms(const std::vector<Die*>& allDies);

// The matches of the subprograms named beforehand: the same as those of the
// DIEs they were named from, as long as the DIEs are unchanged.
std::vector<SubprogramMatch> matchSubprograms(const NamedSubprograms& subprograms,
                                              const finalizer_debug_info::FunctionRecordList& functions,
                                              bool isVardoProducer);

}  // namespace dwarf_info
