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
#include <vector>

namespace ocl_linemap {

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
};

// In unit order, and within a unit in DIE order.
std::vector<CodeFunction> readCodeFunctions(const std::string& elfPath);

}  // namespace ocl_linemap
