// What the DWARF of an ELF file holds, counted straight from libdwarf: the
// same code counts the front end's file and the merged one.
//
//   DebugInfoCensus census = takeCensus("kernel.dbgelf");   // throws on failure
//   for (const DieFacts& die : census.dies) ...
//
// The merge's own reader is not used for this. It refuses the frame-pointer
// class of the DW_AT_MIPS_fde that the writer gives each subprogram with an
// FDE, so it cannot read a merged file; and a count made through the code
// that is being measured could hide that code's faults.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace diagnostics {

struct DieFacts {
    uint16_t tag = 0;
    bool hasLocation = false;       // DW_AT_location present
    bool nonEmptyLocation = false;  // ... and one of its descriptions has an operation
    bool hasCode = false;           // DW_AT_low_pc and DW_AT_high_pc
    uint32_t flags = 0;             // attributes of form DW_FORM_flag or DW_FORM_flag_present
    bool hasFrameBase = false;      // DW_AT_frame_base present
    bool hasCallValue = false;      // DW_AT_call_value or DW_AT_GNU_call_site_value present
    // Attributes of mayHoldExpression codes, in any form but DW_FORM_ref_sig8.
    uint32_t otherExpressions = 0;
    uint32_t typeSignatures = 0;  // attributes of form DW_FORM_ref_sig8
};

// Attributes whose value may be an expression or a list pointer, other than
// locations, segments, ranges, frame bases and call-site values: member
// offsets, bounds, sizes, strides, string lengths, scopes, call targets, ...
// Counted in whatever form holds them, as a constant or a reference is kept
// in the form it has and a member's constant offset becomes a block.
bool mayHoldExpression(uint16_t code);

struct UnitFacts {
    uint64_t lineRows = 0;  // rows that do not end a sequence
    // The line table's files by their full names with '/' for '\', each name
    // once: a DWARF 5 table may list its primary file twice (as entry 0 and
    // again).
    std::set<std::string> sourceFiles;
};

struct DebugInfoCensus {
    std::vector<DieFacts> dies;  // every unit's DIEs in pre-order, units in file order
    std::vector<UnitFacts> units;
};

// Throws std::exception (dwarf_info::BadDwarf, NoDwarf, common::InputError)
// when the file or its DWARF cannot be read.
DebugInfoCensus takeCensus(const std::string& path);

}  // namespace diagnostics
