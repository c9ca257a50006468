// .debug_ranges, laid out by hand. Each list starts with a base-address
// selection entry of base 0, so that its pairs are absolute native addresses
// whatever the unit's own low_pc:
//
//   all-ones (A bytes) | 0 (A bytes)          base address 0
//   begin (A bytes) | end (A bytes)           per pair
//   2A zero bytes                             end of list
//
// A is the address size (8 when the last unit is 64-bit, else 4); all
// values little-endian.
#include <stdexcept>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

constexpr char debugRangesName[] = ".debug_ranges";

}  // namespace

std::optional<OutputValue> DwarfWriter::emitRanges(const std::vector<dwarf_info::RangeEntry>& ranges) {
    if (ranges.empty()) return std::nullopt;
    const unsigned addressSize = is64Bit() ? 8 : 4;
    const uint64_t offset = rangesBytes_.size();
    // The pointer holds 32 bits.
    if (offset > 0xFFFFFFFFu) throw std::logic_error(messages::rangesReference);
    common::appendLittleEndian(rangesBytes_, ~uint64_t{0}, addressSize);
    common::appendLittleEndian(rangesBytes_, 0, addressSize);
    for (const dwarf_info::RangeEntry& entry : ranges) {
        common::appendLittleEndian(rangesBytes_, entry.address1, addressSize);
        common::appendLittleEndian(rangesBytes_, entry.address2, addressSize);
    }
    rangesBytes_.insert(rangesBytes_.end(), 2 * addressSize, 0);
    OutputValue value;
    value.code = DW_AT_ranges;
    value.form = DW_FORM_data4;
    value.value = offset;
    return value;
}

void DwarfWriter::writeRangesSection() { writeOwnSection(debugRangesName, sizeof debugRangesName, rangesBytes_); }

}  // namespace dwarf_output
