// Several units from producers of one unit each. The installed producer
// holds one unit per instance, so every unit gets its own; their section
// bytes are laid end to end, and what in a unit's bytes points into another
// section is moved by where that section's bytes of the unit begin:
//   - the unit header's abbreviation offset (.debug_abbrev);
//   - the root's DW_AT_stmt_list (.debug_line).
// Location lists, range lists, the address index and the call frames are
// laid out by hand across all units, so nothing else needs moving; the
// attributes that point into them get their values here too
// (fillSectionOffsets). The first unit's bytes start every section.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <libdwarf.h>

#include "dwarf_output/producer_extensions.h"

namespace dwarf_output {

// One buffer of section bytes as a producer handed it over.
struct ProducedBlock {
    int64_t elfIndex = 0;  // 0: a section the output does not keep
    unsigned char* bytes = nullptr;
    std::size_t length = 0;
};

// Turns the producer's DWARF into section bytes; the buffers stay the
// producer's. Throws std::logic_error when the producer cannot.
std::vector<ProducedBlock> takeSectionBytes(Dwarf_P_Debug producer);

// Bytes the producer's blocks give section `elfIndex`.
std::size_t sectionLength(const std::vector<ProducedBlock>& blocks, int64_t elfIndex);

// All of section `elfIndex`'s bytes from `blocks`, end to end.
std::vector<unsigned char> joinedSection(const std::vector<ProducedBlock>& blocks, int64_t elfIndex);

// Moves a unit of `info` (a unit's .debug_info bytes, 32-bit DWARF 2 to 4)
// whose abbreviations start at `abbreviationBase` in .debug_abbrev and whose
// line program starts at `lineBase` in .debug_line. `abbreviations` is the
// unit's own table, read to find the root's DW_AT_stmt_list. Throws
// std::logic_error when the bytes do not hold what the producer writes.
void relocateUnit(std::vector<unsigned char>& info, const std::vector<unsigned char>& abbreviations,
                  uint64_t abbreviationBase, uint64_t lineBase);

// Writes the section offsets that dwarf_add_AT_sec_offset reserved into the
// bytes of units as their producer laid them out: `info` holds the units,
// `abbreviations` their tables (offsets as in the unit headers). Each
// reserved value, four ULEB128 bytes, becomes the offset in four
// little-endian bytes, and its abbreviation says DW_FORM_data4 instead of
// DW_FORM_udata; nothing moves. Throws std::logic_error when the bytes do
// not hold what the producer writes or a value names no reservation.
void fillSectionOffsets(std::vector<unsigned char>& info, std::vector<unsigned char>& abbreviations,
                        const SectionOffsets& offsets);

}  // namespace dwarf_output
