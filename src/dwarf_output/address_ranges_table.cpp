/*
 * Collects each unit's code ranges, then serialises them in one go into a buffer the table owns.
 * Writing empties the unit list, so codeEnd has to be asked before writeTo.
 */
#include "dwarf_output/address_ranges_table.h"

#include <algorithm>
#include <utility>

#include "common/byte_writer.h"

namespace dwarf_output {

void AddressRangesTable::addUnit(uint64_t infoOffset, unsigned addressSize, std::vector<NativeRange> ranges) {
    units_.push_back({infoOffset, addressSize, std::move(ranges)});
}

uint64_t AddressRangesTable::codeEnd() const {
    uint64_t end = 0;
    for (const Unit& unit : units_) {
        // Ranges are sorted by address and joined, so the last one ends highest within its unit.
        if (!unit.ranges.empty()) end = std::max(end, unit.ranges.back().high);
    }
    return end;
}

void AddressRangesTable::writeTo(SectionSink& sink) {
    for (const Unit& unit : units_) {
        if (unit.ranges.empty()) continue;
        const std::size_t start = bytes_.size();
        common::appendU32(bytes_, 0);  // unit_length, set below
        common::appendU16(bytes_, 2);
        common::appendU32(bytes_, static_cast<uint32_t>(unit.infoOffset));
        common::appendU8(bytes_, static_cast<uint8_t>(unit.addressSize));
        common::appendU8(bytes_, 0);
        // Padding counts from the start of this set, not of the section: the 12 header bytes grow
        // to 16 for either address size, 4 or 8.
        const std::size_t tupleSize = 2 * std::size_t{unit.addressSize};
        while ((bytes_.size() - start) % tupleSize != 0) bytes_.push_back(0);
        for (const NativeRange& range : unit.ranges) {
            common::appendLittleEndian(bytes_, range.low, unit.addressSize);
            common::appendLittleEndian(bytes_, range.high - range.low, unit.addressSize);
        }
        bytes_.insert(bytes_.end(), tupleSize, 0);
        // The length leaves out its own 4 bytes: one range with 8-byte addresses takes 16 + 16 +
        // 16 = 48 bytes, so 44 is stored.
        const auto length = static_cast<uint32_t>(bytes_.size() - start - 4);
        for (int i = 0; i < 4; ++i) bytes_[start + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    std::vector<Unit>().swap(units_);  // laid out: the ranges are no longer wanted
    sink.fillOrAdd(".debug_aranges", bytes_);
}

}  // namespace dwarf_output
