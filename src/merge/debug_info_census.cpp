/*
 * Walks the DWARF of one file through libdwarf and tallies what it finds. For each unit,
 * takeCensus has a Counter append the facts of the unit's DIEs to one flat list, then adds one
 * record of the unit's line rows and source files. Units and DIEs thus stand in the order they are
 * read. What libdwarf hands out is put under an owner, so an exception on the way releases it too.
 * An absent child, attribute list, line table or location is an ordinary result and leaves the
 * default facts; an error goes to requireOk.
 */
#include "merge/debug_info_census.h"

#include <algorithm>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <dwarf.h>
#include <libdwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/input_handles.h"

namespace merge {
namespace {

using dwarf_info::DwarfAllocation;
using dwarf_info::requireOk;

constexpr const char* cannotCount = "Cannot count the DWARF of the file";

// Lets a unique_ptr release a location head. The descriptions read from a head belong to it, so it
// must outlive their use.
struct LocationHeadFreer {
    void operator()(Dwarf_Loc_Head_c head) const { dwarf_loc_head_c_dealloc(head); }
};
using LocationHead = std::unique_ptr<std::remove_pointer_t<Dwarf_Loc_Head_c>, LocationHeadFreer>;

// The line context owns the rows obtained from it, so they are not freed one by one and are valid
// only while it lives.
struct LineContextFreer {
    void operator()(Dwarf_Line_Context context) const { dwarf_srclines_dealloc_b(context); }
};
using LineContext = std::unique_ptr<std::remove_pointer_t<Dwarf_Line_Context>, LineContextFreer>;

// Keeps only the libdwarf handle, which must stay open while it counts; results go to the caller's
// census or are returned.
class Counter {
public:
    explicit Counter(Dwarf_Debug debug) : debug_(debug) {}

    // The unit's DIEs in pre-order, walked without recursion so that a deep
    // tree cannot exhaust the stack.
    void countTree(Dwarf_Die root, DebugInfoCensus& census) {
        census.dies.push_back(factsOf(root));
        std::vector<Dwarf_Die> path{root};
        std::vector<DwarfAllocation> owners;  // every element of path but the root
        // For a root R with children A and B, where A has a child C, the path grows to R, A, C. C
        // has neither child nor sibling and is popped, A yields its sibling B and is popped, and
        // the path becomes R, B. The DIEs are recorded as R, A, C, B.
        while (!path.empty()) {
            Dwarf_Error error = nullptr;
            Dwarf_Die next = nullptr;
            int result = dwarf_child(path.back(), &next, &error);
            requireNotError(result, error);
            // Without a child: the next sibling of the innermost DIE that has
            // one, climbing as far as needed but never past the root.
            while (result != DW_DLV_OK && path.size() > 1) {
                // The sibling is asked for before the pop, because popping the owner frees the DIE
                // that the question starts from.
                result = dwarf_siblingof_b(debug_, path.back(), true, &next, &error);
                requireNotError(result, error);
                path.pop_back();
                owners.pop_back();
            }
            // Only the root is left on the path here and nothing follows, so the unit is done. The
            // root's own siblings are never asked for.
            if (result != DW_DLV_OK) break;
            // The new DIE gets its owner before anything else is done with it. The root has none
            // here, since the caller owns it.
            owners.emplace_back(debug_, next, DW_DLA_DIE);
            path.push_back(next);
            census.dies.push_back(factsOf(next));
        }
    }

    UnitFacts lineFacts(Dwarf_Die root) {
        UnitFacts facts;
        Dwarf_Error error = nullptr;
        Dwarf_Unsigned version = 0;
        Dwarf_Small tableCount = 0;
        Dwarf_Line_Context opened = nullptr;
        const int result = dwarf_srclines_b(root, &version, &tableCount, &opened, &error);
        if (result == DW_DLV_NO_ENTRY) return facts;
        requireOk(result, error, cannotCount);
        LineContext context(opened);
        Dwarf_Line* lines = nullptr;
        Dwarf_Signed count = 0;
        requireOk(dwarf_srclines_from_linecontext(context.get(), &lines, &count, &error), error, cannotCount);
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Bool ends = 0;
            requireOk(dwarf_lineendsequence(lines[i], &ends, &error), error, cannotCount);
            // A row that ends a sequence only marks the address past its last instruction, so it
            // is not counted: five rows with one end give 4.
            facts.lineRows += ends == 0;
        }

        char** names = nullptr;
        Dwarf_Signed files = 0;
        const int filesResult = dwarf_srcfiles(root, &names, &files, &error);
        // The rows counted so far are kept when the unit names no files.
        if (filesResult == DW_DLV_NO_ENTRY) return facts;
        requireOk(filesResult, error, cannotCount);
        DwarfAllocation list(debug_, names, DW_DLA_LIST);
        for (Dwarf_Signed i = 0; i < files; ++i) {
            DwarfAllocation owner(debug_, names[i], DW_DLA_STRING);
            // The merge writes a name's backslashes as slashes; the file is
            // the same.
            std::string name = names[i] != nullptr ? names[i] : "";
            std::replace(name.begin(), name.end(), '\\', '/');
            facts.sourceFiles.insert(std::move(name));
        }
        return facts;
    }

private:
    // The walk learns from DW_DLV_NO_ENTRY that there is no child or sibling, so only a real error
    // is passed on.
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
        if (result == DW_DLV_NO_ENTRY) return facts;
        requireOk(result, error, cannotCount);
        DwarfAllocation list(debug_, attributes, DW_DLA_LIST);
        std::vector<DwarfAllocation> owners;
        owners.reserve(static_cast<std::size_t>(count));
        // Every attribute gets its owner before the first is examined, so a failure in the loop
        // below still frees them all.
        for (Dwarf_Signed i = 0; i < count; ++i) owners.emplace_back(debug_, attributes[i], DW_DLA_ATTR);

        bool lowPc = false;
        bool highPc = false;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Half code = 0;
            Dwarf_Half form = 0;
            requireOk(dwarf_whatattr(attributes[i], &code, &error), error, cannotCount);
            requireOk(dwarf_whatform(attributes[i], &form, &error), error, cannotCount);
            // Counts attributes by form, not by value: a DW_FORM_flag that stores 0 counts as
            // well.
            facts.flags += form == DW_FORM_flag || form == DW_FORM_flag_present;
            facts.hasFrameBase = facts.hasFrameBase || code == DW_AT_frame_base;
            facts.hasCallValue = facts.hasCallValue || code == DW_AT_call_value || code == DW_AT_GNU_call_site_value;
            lowPc = lowPc || code == DW_AT_low_pc;
            highPc = highPc || code == DW_AT_high_pc;
            if (code == DW_AT_location) {
                facts.hasLocation = true;
                facts.nonEmptyLocation = hasOperation(attributes[i]);
            }
        }
        // Needs both bounds: a DIE with only a low pc, or with its code given as ranges, does not
        // count as having code.
        facts.hasCode = lowPc && highPc;
        return facts;
    }

    // Whether any description of the location has an operation.
    bool hasOperation(Dwarf_Attribute attribute) {
        Dwarf_Error error = nullptr;
        Dwarf_Loc_Head_c opened = nullptr;
        Dwarf_Unsigned entryCount = 0;
        const int result = dwarf_get_loclist_c(attribute, &opened, &entryCount, &error);
        if (result == DW_DLV_NO_ENTRY) return false;
        requireOk(result, error, cannotCount);
        LocationHead head(opened);
        for (Dwarf_Unsigned entry = 0; entry < entryCount; ++entry) {
            Dwarf_Small kind = 0;
            Dwarf_Addr low = 0;
            Dwarf_Addr high = 0;
            Dwarf_Unsigned operations = 0;
            Dwarf_Locdesc_c description = nullptr;
            Dwarf_Small source = 0;
            Dwarf_Unsigned expressionOffset = 0;
            Dwarf_Unsigned descriptionOffset = 0;
            requireOk(dwarf_get_locdesc_entry_c(head.get(), entry, &kind, &low, &high, &operations, &description,
                                                &source, &expressionOffset, &descriptionOffset, &error),
                      error, cannotCount);
            // One description with an operation settles it: entries with 0 and 3 operations give
            // true at the second, while entries that are all empty give false.
            if (operations > 0) return true;
        }
        return false;
    }

    Dwarf_Debug debug_;
};

}  // namespace

DebugInfoCensus takeCensus(const std::string& path) {
    dwarf_info::DwarfFile file(path);
    file.initDwarf();
    Dwarf_Debug debug = file.debug();
    Counter counter(debug);
    DebugInfoCensus census;
    while (Dwarf_Die root = dwarf_info::nextUnitRoot(debug, cannotCount)) {
        // Owns the root for both calls below and frees it before the next unit is read.
        DwarfAllocation owner(debug, root, DW_DLA_DIE);
        counter.countTree(root, census);
        census.units.push_back(counter.lineFacts(root));
    }
    return census;
}

}  // namespace merge
