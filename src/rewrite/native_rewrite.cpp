#include "rewrite/native_rewrite.h"

#include <dwarf.h>

#include "rewrite/address_rewriter.h"
#include "rewrite/line_row_rewriter.h"
#include "rewrite/location_rewriter.h"
#include "rewrite/range_rewriter.h"
#include "rewrite/subprogram_matcher.h"
#include "rewrite/subprogram_range_index.h"
#include "rewrite/subprogram_ranges.h"
#include "rewrite/top_level_variables.h"

namespace dwarf_info {
namespace {

void rewriteUnit(CompilationUnit& unit, const finalizer_debug_info::FunctionRecordList& records,
                 bool isVardoProducer, uint32_t registerMapVersion) {
    const std::vector<Die*>& dies = unit.allDies;
    std::vector<SubprogramMatch> matches = matchSubprograms(dies, records, isVardoProducer);
    rewriteTopLevelVariables(unit.root, registerMapVersion);
    // Range-list pairs are relative to the unit's low_pc as the front end
    // wrote it.
    const Attribute* unitLow = unit.root.findAttribute(DW_AT_low_pc);
    const uint64_t unitBase = unitLow != nullptr && unitLow->formClass == classAddress ? unitLow->address : 0;
    // A unit cut down to a kernel's code still has the rows and files of the
    // subprograms that went.
    if (matches.empty() && unit.leftOutSubprograms == 0) {
        rewriteRanges(unit, SubprogramRangeIndex({}), unitBase);  // no native code: every list goes
        unit.preReadLines.reset();  // not wanted
        return;
    }

    std::vector<CodeBounds> unmatched = unmatchedCode(matches);
    unmatched.insert(unmatched.end(), unit.leftOutCode.begin(), unit.leftOutCode.end());
    const std::vector<SubprogramRange> ranges = stripAndBuildRanges(matches);
    for (const SubprogramMatch& match : matches) {
        if (match.record != &finalizer_debug_info::emptyFunctionRecord) unit.matchedSubprograms.push_back(match);
    }
    // A row says whose it is by its address alone, so the code that was
    // stripped still claims its bounds there; the attributes left all
    // belong to matched functions. The reader took the rows ahead whenever
    // the root has DW_AT_stmt_list.
    if (unit.preReadLines) rewriteLineRows(unit, SubprogramRangeIndex(ranges, unmatched));
    const SubprogramRangeIndex index(ranges);
    rewriteAddresses(dies, index);
    rewriteRanges(unit, index, unitBase);
    SubtreeLocationRewriter locations;
    for (const SubprogramRange& range : ranges) locations.rewrite(*range.die, *range.record);
}

}  // namespace

void rewrite(std::vector<std::unique_ptr<CompilationUnit>>& units,
             const finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind,
             uint32_t registerMapVersion) {
    const bool isVardoProducer = producerKind == producerVardo;
    for (const std::unique_ptr<CompilationUnit>& unit : units)
        rewriteUnit(*unit, records, isVardoProducer, registerMapVersion);
}

}  // namespace dwarf_info
