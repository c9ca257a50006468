// Reads, with libdwarf, what a stand-in finalizer file needs to know of the
// functions in a front end's ELF file.
//
//   for (const CodeFunction& f : readCodeFunctions("kernel.o")) ...
//
// Throws std::exception (dwarf_info::BadDwarf, NoDwarf, std::runtime_error)
// when the file cannot be opened or its DWARF cannot be read.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ocl_linemap {

// A DW_TAG_inlined_subroutine inside a function: the code of a call that
// the compiler inlined, and where that call is.
struct InlinedCall {
    // Named through DW_AT_abstract_origin as functions are.
    std::string name;
    // [low, high) from DW_AT_low_pc and DW_AT_high_pc or from DW_AT_ranges.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // DW_AT_call_file as a path of the unit's line table ("" when absent or
    // naming no file), DW_AT_call_line and DW_AT_call_column (0 when absent).
    std::string callFile;
    uint64_t callLine = 0;
    uint64_t callColumn = 0;

    bool holds(uint64_t address) const;
};

// A DW_TAG_subprogram with DW_AT_low_pc and DW_AT_high_pc.
struct CodeFunction {
    // DW_AT_linkage_name or DW_AT_MIPS_linkage_name, else DW_AT_name; a DIE
    // with none of them is named through DW_AT_specification or
    // DW_AT_abstract_origin. Empty when nothing names it.
    std::string name;
    uint64_t lowPc = 0;
    // Always an address: a DWARF 4 offset from low_pc is added to it.
    uint64_t highPc = 0;
    // Addresses of the unit's line rows from lowPc to highPc, both included.
    std::set<uint64_t> lineAddresses;
    // DWARF register numbers in the location expressions of the function's
    // variables and parameters (DW_OP_reg0-31, DW_OP_breg0-31, DW_OP_regx,
    // DW_OP_bregx), nested blocks and inlined calls included.
    std::set<uint64_t> registers;
    // The inlined calls below it in DIE order, so that a call comes before
    // the calls inlined into it; read only when asked for.
    std::vector<InlinedCall> inlinedCalls;
};

// In unit order, and within a unit in DIE order; with `inlinedCalls` each
// function's inlined calls too.
std::vector<CodeFunction> readCodeFunctions(const std::string& elfPath, bool inlinedCalls = false);

}  // namespace ocl_linemap
