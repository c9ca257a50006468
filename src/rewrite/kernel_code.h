// Which DIEs of a unit describe one kernel's code, and the model cut down
// to them, as a linker keeps only live DIEs: a kernel's merged file
// describes the kernel and its callees, not the whole program its image
// holds.
//
//   keepKernelCode(reader.units, records, reader.producerKind);   // a read of its own, in place
//   ProgramIndex index(pristine.units);                                 // once per shared read
//   std::vector<std::unique_ptr<CompilationUnit>> own =
//       copyKernelCode(pristine.units, records, pristine.producerKind, &index);  // a read shared with others
//   rewrite(own, records, ...);
//
// Kept of each unit:
//   - the root;
//   - every subprogram that matchSubprograms ties to a record, with its
//     subtree and every DIE enclosing it;
//   - every program-scope variable (a DW_TAG_variable child of the root),
//     with its subtree;
//   - then, transitively, every DIE that a kept DIE references through a
//     reference-class attribute (types, specifications, abstract origins,
//     imports, call origins, ...) or, for a base type, through the type
//     operand of a location operation (DW_OP_convert, DW_OP_deref_type,
//     ...), with its subtree and every DIE enclosing it.
// Everything else goes: subprograms without a record, and the types,
// declarations and abstract instances only they use. A unit where nothing
// matched keeps its root and its program-scope variables with what they
// reference. What went is noted in the unit (leftOutSubprograms,
// leftOutCode), so that the rewrite keeps the line rows and file table that
// the whole unit gives. References must be resolved (DwarfReader::read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "dwarf_input/compilation_unit_copy.h"
#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"
#include "rewrite/subprogram_matcher.h"

namespace dwarf_info {

struct KernelCode {
    DieSet kept;  // the root included
    std::size_t leftOutSubprograms = 0;
    std::vector<CodeBounds> leftOutCode;  // of the left-out subprograms with both bounds
    // The bounds of the kept subprograms with both, ascending and joined
    // where they meet: every line row the rewrite can keep lies in them, as
    // a row goes only to a subprogram whose bounds hold its address.
    std::vector<CodeBounds> keptCode;
};

// What each kernel of a read that several kernels copy from would take
// afresh from the whole program, taken once: each unit's pre-read line rows
// in address order, so that a kernel finds the rows of its own code without
// a walk over every row, and its subprograms with the names they match by.
class ProgramIndex {
public:
    explicit ProgramIndex(const std::vector<std::unique_ptr<CompilationUnit>>& units);

    // The positions, ascending, of the rows of the `unit`th unit whose
    // address lies in one of `code` (ascending, disjoint bounds).
    std::vector<std::size_t> rowsIn(std::size_t unit, const std::vector<CodeBounds>& code) const;
    const NamedSubprograms& subprograms(std::size_t unit) const { return subprograms_.at(unit); }

private:
    struct Row {
        uint64_t address = 0;
        std::size_t position = 0;
    };
    std::vector<std::vector<Row>> rows_;
    std::vector<NamedSubprograms> subprograms_;
};

// Only reads `unit` and `records`.
KernelCode findKernelCode(const CompilationUnit& unit, const finalizer_debug_info::FunctionRecordList& records,
                          bool isVardoProducer);
// The same from the unit's matches (matchSubprograms).
KernelCode kernelCodeOf(const CompilationUnit& unit, const std::vector<SubprogramMatch>& matches);

// Cuts every unit down to its kernel code.
void keepKernelCode(std::vector<std::unique_ptr<CompilationUnit>>& units,
                    const finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind);

// Copies of the kernel code of every unit; `units` are only read, so that
// several kernels may copy from them. Given `index` (made from `units`),
// the subprograms are matched by the names it holds and a copy takes only
// the line rows in its kept code (KernelCode::keptCode), the rewrite
// dropping the others all the same; without it, every row.
std::vector<std::unique_ptr<CompilationUnit>> copyKernelCode(
    const std::vector<std::unique_ptr<CompilationUnit>>& units,
    const finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind,
    const ProgramIndex* index = nullptr);

}  // namespace dwarf_info
