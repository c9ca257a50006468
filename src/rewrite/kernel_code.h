// Which DIEs of a unit describe one kernel's code, and the model cut down
// to them, as a linker keeps only live DIEs: a kernel's merged file
// describes the kernel and its callees, not the whole program its image
// holds.
//
//   keepKernelCode(reader.units, records, reader.producerKind);   // a read of its own, in place
//   std::vector<std::unique_ptr<CompilationUnit>> own =
//       copyKernelCode(pristine.units, records, pristine.producerKind);  // a read shared with others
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

namespace dwarf_info {

struct KernelCode {
    DieSet kept;  // the root included
    std::size_t leftOutSubprograms = 0;
    std::vector<CodeBounds> leftOutCode;  // of the left-out subprograms with both bounds
};

// Only reads `unit` and `records`.
KernelCode findKernelCode(const CompilationUnit& unit, const finalizer_debug_info::FunctionRecordList& records,
                          bool isVardoProducer);

// Cuts every unit down to its kernel code.
void keepKernelCode(std::vector<std::unique_ptr<CompilationUnit>>& units,
                    const finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind);

// Copies of the kernel code of every unit; `units` are only read, so that
// several kernels may copy from them.
std::vector<std::unique_ptr<CompilationUnit>> copyKernelCode(
    const std::vector<std::unique_ptr<CompilationUnit>>& units,
    const finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind);

}  // namespace dwarf_info
