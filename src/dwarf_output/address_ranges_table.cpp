/*
 * Builds the section in one growing buffer, set by set: a header with a placeholder length,
 * padding, a pair for each range and a closing zero pair, then the real length written over the
 * placeholder.
 */
#include "dwarf_output/address_ranges_table.h"

#include "common/byte_writer.h"

namespace dwarf_output {

std::vector<unsigned char> layOutAddressRanges(const std::vector<UnitAddressRanges>& units, unsigned addressSize) {
    std::vector<unsigned char> bytes;
    for (const UnitAddressRanges& unit : units) {
        if (unit.ranges.empty()) continue;
        const std::size_t start = bytes.size();
        common::appendU32(bytes, 0);  // unit_length, set below
        common::appendU16(bytes, 2);
        common::appendU32(bytes, static_cast<uint32_t>(unit.infoOffset));
        common::appendU8(bytes, static_cast<uint8_t>(addressSize));
        common::appendU8(bytes, 0);
        // Counted from the set's own start: with 8-byte addresses the 12 header bytes are padded
        // to 16.
        const std::size_t tupleSize = 2 * std::size_t{addressSize};
        while ((bytes.size() - start) % tupleSize != 0) bytes.push_back(0);
        for (const NativeRange& range : unit.ranges) {
            common::appendLittleEndian(bytes, range.low, addressSize);
            common::appendLittleEndian(bytes, range.high - range.low, addressSize);
        }
        bytes.insert(bytes.end(), tupleSize, 0);
        // Leaves out the length field itself: one range with 8-byte addresses takes 16 + 16 + 16 =
        // 48 bytes, so 44 is stored.
        const auto length = static_cast<uint32_t>(bytes.size() - start - 4);
        for (int i = 0; i < 4; ++i) bytes[start + i] = static_cast<unsigned char>(length >> (8 * i));
    }
    return bytes;
}

}  // namespace dwarf_output
