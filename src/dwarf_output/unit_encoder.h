// Lays out one unit's .debug_info and .debug_abbrev bytes (DWARF 2, 32-bit
// offsets, all values little-endian):
//
//   EncodedUnit unit = encodeUnit(dies, first, end, unitAddressSize, abbrevOffset, lines.offset(k));
//   // unit.info goes at infoOffset, unit.abbreviations at abbrevOffset;
//   // both advance by their sizes for the next unit
//
//   header:  unit_length (4) | version 2 (2) | abbreviation offset (4) |
//            address size (1)
//   per DIE, in pre-order: abbreviation code (ULEB128) | its values; a DIE
//            with children is followed by them and a 0 byte
//
// A DIE's attributes are written in ascending attribute code. A child of
// the root with children of its own and a later sibling gets a
// DW_AT_sibling (ref4); the root gets
// DW_AT_stmt_list (data4) when the unit has a line program. DIEs of one
// tag, children flag and (attribute, form) list share an abbreviation;
// codes count from 1 in the order of first use, and the table ends with a
// 0 byte. References are ref4 offsets from the unit's header; strings are
// DW_FORM_strp offsets into .debug_str (string_section_writer.h).
//
// This is the layout the libdwarf producer makes of the same DIEs, with
// DW_FORM_strp as its string form (tests compare the two byte for byte).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dwarf_output/output_dies.h"

namespace dwarf_output {

struct EncodedUnit {
    std::vector<unsigned char> info;
    std::vector<unsigned char> abbreviations;
};

// Encodes the DIEs numbered [first, end) of `dies`, a whole unit with its
// root first. `abbreviationOffset` is where the unit's table will start in
// .debug_abbrev, `lineOffset` where its line program starts in .debug_line
// (none: the unit has none). Throws common::InputError for a reference out of
// the unit or a unit beyond 32-bit offsets.
EncodedUnit encodeUnit(const OutputDies& dies, uint32_t first, uint32_t end, unsigned addressSize,
                       uint64_t abbreviationOffset, std::optional<uint64_t> lineOffset);

}  // namespace dwarf_output
