// .debug_ranges.
//
//   RangeListWriter ranges;
//   std::optional<OutputValue> value = ranges.add(nativePairs, unitAddressSize);
//   ...                                  // every DIE of every unit
//   ranges.writeTo(sink);                // keep `ranges` until the file is written
//
// Each list starts with a base-address selection entry of base 0, so that
// its pairs are absolute native addresses whatever the unit's own low_pc:
//
//   all-ones (A bytes) | 0 (A bytes)          base address 0
//   begin (A bytes) | end (A bytes)           per pair
//   2A zero bytes                             end of list
//
// A is the address size of the unit the list belongs to; all values
// little-endian.
#pragma once

#include <optional>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_output/output_dies.h"
#include "dwarf_output/section_sink.h"

namespace dwarf_output {

class RangeListWriter {
public:
    // The DW_AT_ranges value of one DIE of a unit with `addressSize` (4 or
    // 8) byte addresses, for its native address pairs; none for no pairs.
    // Throws common::InputError for a list beyond 32-bit offsets.
    std::optional<OutputValue> add(const std::vector<dwarf_info::RangeEntry>& ranges, unsigned addressSize);

    // Hands .debug_ranges over, when it holds any list.
    void writeTo(SectionSink& sink) const;

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace dwarf_output
