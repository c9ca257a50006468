/*
 * Each add call appends one complete list to a shared buffer and returns its start offset, and
 * writeTo then hands over the whole buffer.
 */
#include "dwarf_output/range_list_writer.h"

#include <stdexcept>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "common/errors.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {

std::optional<OutputValue> RangeListWriter::add(const std::vector<dwarf_info::RangeEntry>& ranges,
                                                unsigned addressSize) {
    if (ranges.empty()) return std::nullopt;
    const uint64_t offset = bytes_.size();
    // The pointer holds 32 bits.
    if (offset > 0xFFFFFFFFu) throw common::InputError(messages::rangesReference);
    common::appendLittleEndian(bytes_, ~uint64_t{0}, addressSize);
    common::appendLittleEndian(bytes_, 0, addressSize);
    for (const dwarf_info::RangeEntry& entry : ranges) {
        common::appendLittleEndian(bytes_, entry.address1, addressSize);
        common::appendLittleEndian(bytes_, entry.address2, addressSize);
    }
    // With 8-byte addresses, two pairs take 16 + 32 + 16 = 64 bytes, so a following list starts 64
    // bytes later.
    bytes_.insert(bytes_.end(), 2 * addressSize, 0);
    OutputValue value;
    value.code = DW_AT_ranges;
    value.form = DW_FORM_data4;
    value.value = offset;
    return value;
}

// The sink's data block points into bytes_, so an add after this could reallocate the buffer under
// it.
void RangeListWriter::writeTo(SectionSink& sink) const { sink.fillOrAdd(".debug_ranges", bytes_); }

}  // namespace dwarf_output
