/*
 * Walks each unit of an ELF file with libdwarf and records plain facts that two files can be
 * compared by. takeCensus opens the file and takes the unit roots one after another; for each, a
 * Counter first appends one DieFacts per DIE to the census, then returns the unit's line-table
 * facts, which become one UnitFacts. The libdwarf handles all belong to the one Dwarf_Debug of the
 * opened file, so that file has to outlive them. Nothing partial is returned: a failure leaves
 * takeCensus as an exception.
 */
#include "diagnostics/debug_info_census.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dwarf.h>
#include <libdwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/line_program_decoder.h"
#include "dwarf_input/line_program_input.h"
#include "dwarf_input/list_handles.h"
#include "dwarf_input/location_descriptions.h"

namespace diagnostics {
namespace {

using dwarf_info::DwarfAllocation;
using dwarf_info::requireOk;

constexpr const char* cannotCount = "Cannot count the DWARF of the file";

class Counter {
public:
    Counter(Dwarf_Debug debug, const dwarf_info::LineSections& lines) : debug_(debug), lines_(lines) {}

    // The unit's DIEs in pre-order, walked without recursion so that a deep
    // tree cannot exhaust the stack.
    void countTree(Dwarf_Die root, DebugInfoCensus& census) {
        // The root is counted here because the loop records only the DIEs it moves on to.
        census.dies.push_back(factsOf(root));
        std::vector<Dwarf_Die> path{root};
        // Holds one element fewer than path, so the two must be pushed and popped together; the
        // root stays the caller's to free.
        std::vector<DwarfAllocation> owners;  // every element of path but the root
        while (!path.empty()) {
            Dwarf_Error error = nullptr;
            Dwarf_Die next = nullptr;
            int result = dwarf_child(path.back(), &next, &error);
            requireNotError(result, error);
            // Without a child: the next sibling of the innermost DIE that has
            // one, climbing as far as needed but never past the root.
            while (result != DW_DLV_OK && path.size() > 1) {
                // The sibling is asked for before the pop, since popping the owner releases the
                // DIE that the call starts from. With root A, its children B and D, and C below B:
                // C has no sibling and is popped, B yields D and is popped, then D is pushed,
                // giving A, B, C, D.
                result = dwarf_siblingof_b(debug_, path.back(), true, &next, &error);
                requireNotError(result, error);
                path.pop_back();
                owners.pop_back();
            }
            // Reached without a next DIE only when path is back to the root, whose own siblings
            // are not followed.
            if (result != DW_DLV_OK) break;
            owners.emplace_back(debug_, next, DW_DLA_DIE);
            path.push_back(next);
            census.dies.push_back(factsOf(next));
        }
    }

    // The rows and files of the unit's line program, read by the decoder the
    // merge reads them with.
    UnitFacts lineFacts(Dwarf_Die root) {
        UnitFacts facts;
        Dwarf_Error error = nullptr;
        Dwarf_Bool hasLines = 0;
        requireOk(dwarf_hasattr(root, DW_AT_stmt_list, &hasLines, &error), error, cannotCount);
        // A unit without a line table still yields an entry, with zero rows and no files, so that
        // units of two censuses can be paired by index.
        if (hasLines == 0) return facts;
        dwarf_info::DecodedLineProgram program;
        try {
            program = dwarf_info::decodeLineProgram(lines_.spans(), dwarf_info::lineProgramUnit(debug_, root));
        } catch (const dwarf_info::BadDwarf& failure) {
            // Rethrown as the same type, so callers can still tell bad DWARF from other failures.
            throw dwarf_info::BadDwarf(std::string(cannotCount) + ": " + failure.what());
        }
        for (const dwarf_info::LineRow& row : program.rows) facts.lineRows += row.endSequence == 0;
        for (std::string& name : program.files) {
            // The merge writes a name's backslashes as slashes; the file is
            // the same.
            std::replace(name.begin(), name.end(), '\\', '/');
            // The set is filled after the slashes are unified, so "a\b.cl" and "a/b.cl" count as
            // one file.
            facts.sourceFiles.insert(std::move(name));
        }
        return facts;
    }

private:
    // DW_DLV_NO_ENTRY passes, as it is the ordinary answer for a DIE without a child or a further
    // sibling.
    void requireNotError(int result, const Dwarf_Error& error) {
        if (result == DW_DLV_ERROR) requireOk(result, error, cannotCount);
    }

    DieFacts factsOf(Dwarf_Die die) {
        DieFacts facts;
        Dwarf_Error error = nullptr;
        Dwarf_Half tag = 0;
        requireOk(dwarf_tag(die, &tag, &error), error, cannotCount);
        facts.tag = tag;

        Dwarf_Attribute* attributes = nullptr;
        Dwarf_Signed count = 0;
        const int result = dwarf_attrlist(die, &attributes, &count, &error);
        // A DIE without attributes is still counted, with its tag and defaults for the rest.
        if (result == DW_DLV_NO_ENTRY) return facts;
        requireOk(result, error, cannotCount);
        DwarfAllocation list(debug_, attributes, DW_DLA_LIST);
        // libdwarf allocates the list and each attribute separately, so each gets an owner before
        // the first check below can throw. Declared after the list, these are released before it.
        std::vector<DwarfAllocation> owners;
        owners.reserve(static_cast<std::size_t>(count));
        for (Dwarf_Signed i = 0; i < count; ++i) owners.emplace_back(debug_, attributes[i], DW_DLA_ATTR);

        bool lowPc = false;
        bool highPc = false;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Half code = 0;
            Dwarf_Half form = 0;
            requireOk(dwarf_whatattr(attributes[i], &code, &error), error, cannotCount);
            requireOk(dwarf_whatform(attributes[i], &form, &error), error, cannotCount);
            facts.flags += form == DW_FORM_flag || form == DW_FORM_flag_present;
            facts.hasFrameBase = facts.hasFrameBase || code == DW_AT_frame_base;
            facts.hasCallValue = facts.hasCallValue || code == DW_AT_call_value || code == DW_AT_GNU_call_site_value;
            facts.typeSignatures += form == DW_FORM_ref_sig8;
            // Type signatures are left out here, or one attribute would be counted in both fields.
            facts.otherExpressions += form != DW_FORM_ref_sig8 && mayHoldExpression(code);
            lowPc = lowPc || code == DW_AT_low_pc;
            highPc = highPc || code == DW_AT_high_pc;
            if (code == DW_AT_location) {
                facts.hasLocation = true;
                facts.nonEmptyLocation = hasOperation(attributes[i]);
            }
        }
        // One bound alone does not count as code. The forms are not looked at, so a high bound
        // given as a length counts like an address.
        facts.hasCode = lowPc && highPc;
        return facts;
    }

    // Whether any description of the location has an operation.
    static bool hasOperation(Dwarf_Attribute attribute) {
        bool found = false;
        dwarf_info::forEachLocationDescription(attribute, cannotCount,
                                               [&](Dwarf_Locdesc_c, Dwarf_Unsigned operationCount) {
                                                   // Overwritten on each call, so the answer holds only
                                                   // because the callback returns false at the first
                                                   // description with an operation: with counts 0, 3, 0
                                                   // it must end at the 3.
                                                   found = operationCount > 0;
                                                   return !found;
                                               });
        return found;
    }

    Dwarf_Debug debug_;
    // A reference, so the sections must outlive the counter.
    const dwarf_info::LineSections& lines_;
};

}  // namespace

// Decides by attribute code alone; callers look at the form themselves. The retention report uses
// this same list to explain losses, so a code added here changes both what is counted and what is
// explained.
bool mayHoldExpression(uint16_t code) {
    switch (code) {
    case DW_AT_byte_size:
    case DW_AT_string_length:
    case DW_AT_lower_bound:
    case DW_AT_return_addr:
    case DW_AT_start_scope:
    case DW_AT_bit_stride:
    case DW_AT_upper_bound:
    case DW_AT_count:
    case DW_AT_data_member_location:
    case DW_AT_static_link:
    case DW_AT_use_location:
    case DW_AT_vtable_elem_location:
    case DW_AT_allocated:
    case DW_AT_associated:
    case DW_AT_data_location:
    case DW_AT_byte_stride:
    case DW_AT_bit_size:
    case DW_AT_rank:
    case DW_AT_call_data_location:
    case DW_AT_call_data_value:
    case DW_AT_call_target:
    case DW_AT_call_target_clobbered:
    case DW_AT_GNU_call_site_data_value:
    case DW_AT_GNU_call_site_target:
    case DW_AT_GNU_call_site_target_clobbered:
        return true;
    default:
        return false;
    }
}

DebugInfoCensus takeCensus(const std::string& path) {
    dwarf_info::DwarfFile file(path);
    file.initDwarf();
    Dwarf_Debug debug = file.debug();
    const dwarf_info::LineSections lines(file.elf());
    Counter counter(debug, lines);
    DebugInfoCensus census;
    while (Dwarf_Die root = dwarf_info::nextUnitRoot(debug, cannotCount)) {
        // Frees the root at the end of each pass, after both the tree walk and the line facts have
        // used it.
        DwarfAllocation owner(debug, root, DW_DLA_DIE);
        counter.countTree(root, census);
        census.units.push_back(counter.lineFacts(root));
    }
    return census;
}

}  // namespace diagnostics
