// Rewrites variable locations from front-end registers into the finalizer's
// registers and memory, over native code ranges.
//
//   rewriteSubtreeLocations(*range.die, *range.record);   // a subprogram's DIEs
//   rewriteLocation(variable, dummyRecord);                // one DIE
//   SubtreeLocationRewriter rewriter;                      // many subprograms
//   for (...) rewriter.rewrite(*range.die, *range.record);
//
// Each description of a list holds over its own front-end positions (a later
// one replaces an earlier one where both hold), and the register map's
// entries for its register count only there. An entry value names the
// finalizer register that held the front-end register when the function was
// entered. Only the first DW_AT_location of a DIE is replaced; its
// DW_AT_segment, if any, selects how the location is built and stays as it
// is. Throws BadDwarf
// "Trying to get offset from invalid operation" for a segmented location
// that starts with neither an address nor a base register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

void rewriteLocation(Die& die, const finalizer_debug_info::FunctionRecord& record);

// The finalizer register that holds all of front-end register `reg` when
// the function of `record` is entered (position 0), which an entry value of
// `reg` is rewritten to name; none when it is spilled, in a sub-register or
// not held there, and the description with the entry value holds nothing.
std::optional<uint16_t> registerAtEntry(const finalizer_debug_info::FunctionRecord& record, uint64_t reg);

// The operations of one of the DIE's location descriptions without its
// DW_OP_convert operations, where each converts to an integer base type no
// narrower than the variable's type and none widens, the last one to the
// variable's own width: the debugger's reading of the variable's bytes then
// truncates as they did. None when there is no conversion or one that
// cannot be left out (the description keeps it, and with it an operand that
// names a DIE of the input).
std::optional<std::vector<LocationOp>> withoutIntegerConversions(const Die& die, LocationOps ops);

// A description's operations as the rewrite reads them: without the
// conversions it leaves out, and, in a clang unit of DWARF 2 or 3, with the
// DW_OP_stack_value those versions lack after a constant value. None when
// that changes nothing.
std::optional<std::vector<LocationOp>> describedOperations(const Die& die, LocationOps ops);

// Every descendant of `die`, each child's subtree before the child itself;
// `die` itself is left alone.
void rewriteSubtreeLocations(Die& die, const finalizer_debug_info::FunctionRecord& record);

struct LocationRewriteScratch;

// rewriteSubtreeLocations for one subprogram after another, keeping the
// working storage from one to the next.
class SubtreeLocationRewriter {
public:
    SubtreeLocationRewriter();
    ~SubtreeLocationRewriter();

    void rewrite(Die& die, const finalizer_debug_info::FunctionRecord& record);

private:
    std::unique_ptr<LocationRewriteScratch> scratch_;
    std::vector<std::pair<Die*, std::size_t>> stack_;
};

}  // namespace dwarf_info
