// .debug_aranges, laid out by hand: the address index that libdw-based
// tools look an address up in before they read any unit.
//
//   AddressRangesTable table;
//   table.addUnit(infoOffset, unitAddressSize, joinedRanges(subprogramRanges(unit)));  // each unit
//   sink.coverNativeCode(table.codeEnd());
//   table.writeTo(sink);                 // keep `table` until the file is written
//
//   per unit:  unit_length (4) | version 2 (2) | .debug_info offset (4) |
//              address size (1) | segment size 0 (1) | zero padding to a
//              multiple of twice the address size |
//              (address, length) pairs | (0, 0)
//
// Addresses and lengths take the unit's address size; all values
// little-endian.
#pragma once

#include <cstdint>
#include <vector>

#include "dwarf_output/native_code_ranges.h"
#include "dwarf_output/section_sink.h"

namespace dwarf_output {

class AddressRangesTable {
public:
    // The next unit: its header's offset in .debug_info, its address size (4
    // or 8) and its code, by address and joined.
    void addUnit(uint64_t infoOffset, unsigned addressSize, std::vector<NativeRange> ranges);

    // Where the code of all units ends; 0 when none has any.
    uint64_t codeEnd() const;

    // Lays out one set per unit that has code, in unit order (none when
    // none has), and hands them over.
    void writeTo(SectionSink& sink);

private:
    struct Unit {
        uint64_t infoOffset = 0;
        unsigned addressSize = 0;
        std::vector<NativeRange> ranges;
    };
    std::vector<Unit> units_;
    std::vector<unsigned char> bytes_;
};

}  // namespace dwarf_output
