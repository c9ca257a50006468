// .debug_aranges, laid out by hand: the address index that libdw-based
// tools look an address up in before they read any unit.
//
//   per unit:  unit_length (4) | version 2 (2) | .debug_info offset (4) |
//              address size (1) | segment size 0 (1) | zero padding to a
//              multiple of twice the address size |
//              (address, length) pairs | (0, 0)
//
// Addresses and lengths take the address size; all values little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "dwarf_output/native_code_ranges.h"

namespace dwarf_output {

struct UnitAddressRanges {
    uint64_t infoOffset = 0;  // of the unit's header in .debug_info
    std::vector<NativeRange> ranges;
};

// One set per unit that has code, in the given order; empty when none has.
std::vector<unsigned char> layOutAddressRanges(const std::vector<UnitAddressRanges>& units, unsigned addressSize);

}  // namespace dwarf_output
