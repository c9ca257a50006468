#include "dwarf_output/location_list_writer.h"

#include <algorithm>
#include <stdexcept>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "common/errors.h"
#include "dwarf_input/location_operations.h"
#include "dwarf_output/operation_encoding.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

using common::appendLittleEndian;

bool namesInputDie(dwarf_info::LocationOps ops) { return std::any_of(ops.begin(), ops.end(), dwarf_info::namesDie); }

void appendExpression(dwarf_info::LocationOps ops, unsigned addressSize, const dwarf_info::UnitBytes& bytes,
                      std::vector<unsigned char>& out) {
    for (const dwarf_info::LocationOp& op : ops) {
        if (!appendOperation(op, addressSize, bytes, out)) throw common::InputError(messages::emitOpcode);
    }
}

}  // namespace

std::vector<unsigned char> LocationListWriter::expression(dwarf_info::LocationOps ops, unsigned addressSize,
                                                          const dwarf_info::UnitBytes& bytes) {
    std::vector<unsigned char> out;
    appendExpression(ops, addressSize, bytes, out);
    return out;
}

std::optional<OutputValue> LocationListWriter::add(uint16_t code, const dwarf_info::LocationList& entries,
                                                   const dwarf_info::OperationStore& operations, unsigned addressSize,
                                                   const dwarf_info::UnitBytes& blocks) {
    OutputValue value;
    value.code = code;
    if (entries.size() == 1 && entries.front().lowPc == 0 && entries.front().highPc == 0) {
        const dwarf_info::LocationOps ops = operations.find(entries.front().ops);
        if (namesInputDie(ops)) return std::nullopt;
        const std::vector<unsigned char>& bytes = blocks_.emplace_back(expression(ops, addressSize, blocks));
        if (bytes.size() > 0xFFFFFFFFu) throw common::InputError(messages::blockTooLarge);
        value.form = DW_FORM_block;
        value.bytes = bytes.data();
        value.length = static_cast<uint32_t>(bytes.size());
        return value;
    }
    // Segments have no list form here; an empty location says nothing.
    if (entries.empty() || code != DW_AT_location) return std::nullopt;

    const uint64_t addressMask = addressSize == 8 ? ~0ull : 0xFFFFFFFFull;
    // Laid out aside, so that an entry that is left out takes its bytes
    // back, then stored whole.
    std::vector<unsigned char>& list = list_;
    list.clear();
    for (const dwarf_info::LocationListEntry& entry : entries) {
        // An entry over no addresses says nothing, and one at (0, 0) would
        // read as the end of the list: a list of several descriptions valid
        // everywhere that was never made native has only such entries.
        if ((entry.lowPc & addressMask) == (entry.highPc & addressMask)) continue;
        const dwarf_info::LocationOps ops = operations.find(entry.ops);
        if (namesInputDie(ops)) continue;
        const std::size_t entryStart = list.size();
        appendLittleEndian(list, entry.lowPc, addressSize);
        appendLittleEndian(list, entry.highPc, addressSize);
        const std::size_t lengthAt = list.size();
        appendLittleEndian(list, 0, 2);
        appendExpression(ops, addressSize, blocks, list);
        const std::size_t length = list.size() - lengthAt - 2;
        // The length field holds 16 bits: a longer expression has no room.
        if (length > 0xFFFF) {
            list.resize(entryStart);
            continue;
        }
        list[lengthAt] = static_cast<unsigned char>(length);
        list[lengthAt + 1] = static_cast<unsigned char>(length >> 8);
    }
    if (list.empty()) return std::nullopt;
    // The pointer holds 32 bits.
    const uint64_t offset = bytes_.size();
    if (offset > 0xFFFFFFFFu) throw common::InputError(messages::locReference);
    // Ended by two zero addresses.
    bytes_.append(list.data(), list.size(), 2 * addressSize);
    value.form = DW_FORM_data4;
    value.value = offset;
    return value;
}

void LocationListWriter::writeTo(SectionSink& sink) const { bytes_.writeTo(sink, ".debug_loc"); }

}  // namespace dwarf_output
