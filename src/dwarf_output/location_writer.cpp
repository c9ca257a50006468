// Location output. A location valid everywhere becomes an expression block;
// any other list is laid out by hand in .debug_loc, leaving out entries over
// no addresses (a list left with none is not written):
//
//   per entry:  begin (A bytes) | end (A bytes) | length (2 bytes) | expression
//   list end:   2A zero bytes
//
// A is the address size (8 when the last unit is 64-bit, else 4); all values
// little-endian. No base-address-selection entry is ever written. An entry
// whose operations name a DIE by its offset in the input (a typed
// operation's base type, an implicit pointer's target, ...) is left out:
// the output lays its DIEs out anew, and the offset would name another DIE
// or none.
#include <algorithm>
#include <stdexcept>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "dwarf_input/location_operations.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/operation_encoding.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

using common::appendLittleEndian;

constexpr char debugLocName[] = ".debug_loc";

bool namesInputDie(const dwarf_info::LocationListEntry& entry) {
    return std::any_of(entry.ops.begin(), entry.ops.end(), dwarf_info::namesDie);
}

}  // namespace

void DwarfWriter::appendExpression(const dwarf_info::LocationListEntry& entry, std::vector<unsigned char>& out) {
    const unsigned addressSize = is64Bit() ? 8 : 4;
    for (const dwarf_info::LocationOp& op : entry.ops) {
        if (!appendOperation(op, addressSize, out)) throw std::logic_error(messages::emitOpcode);
    }
}

std::vector<unsigned char> DwarfWriter::buildExpression(const dwarf_info::LocationListEntry& entry) {
    std::vector<unsigned char> bytes;
    appendExpression(entry, bytes);
    return bytes;
}

std::optional<OutputValue> DwarfWriter::emitLocation(uint16_t code, const dwarf_info::LocationList& entries) {
    OutputValue value;
    value.code = code;
    if (entries.size() == 1 && entries.front().lowPc == 0 && entries.front().highPc == 0) {
        if (namesInputDie(entries.front())) return std::nullopt;
        const std::vector<unsigned char>& bytes = expressionBlocks_.emplace_back(buildExpression(entries.front()));
        value.form = DW_FORM_block;
        value.bytes = bytes.data();
        value.length = bytes.size();
        return value;
    }
    // Segments have no list form here; an empty location says nothing.
    if (entries.empty() || code != DW_AT_location) return std::nullopt;

    const unsigned addressSize = is64Bit() ? 8 : 4;
    const uint64_t addressMask = addressSize == 8 ? ~0ull : 0xFFFFFFFFull;
    // Laid out in place; an entry or a list that is left out takes its
    // bytes back.
    const std::size_t offset = locBytes.size();
    for (const dwarf_info::LocationListEntry& entry : entries) {
        // An entry over no addresses says nothing, and one at (0, 0) would
        // read as the end of the list: a list of several descriptions valid
        // everywhere that was never made native has only such entries.
        if ((entry.lowPc & addressMask) == (entry.highPc & addressMask)) continue;
        if (namesInputDie(entry)) continue;
        const std::size_t entryStart = locBytes.size();
        appendLittleEndian(locBytes, entry.lowPc, addressSize);
        appendLittleEndian(locBytes, entry.highPc, addressSize);
        const std::size_t lengthAt = locBytes.size();
        appendLittleEndian(locBytes, 0, 2);
        appendExpression(entry, locBytes);
        const std::size_t length = locBytes.size() - lengthAt - 2;
        // The length field holds 16 bits: a longer expression has no room.
        if (length > 0xFFFF) {
            locBytes.resize(entryStart);
            continue;
        }
        locBytes[lengthAt] = static_cast<unsigned char>(length);
        locBytes[lengthAt + 1] = static_cast<unsigned char>(length >> 8);
    }
    if (locBytes.size() == offset) return std::nullopt;
    // The pointer holds 32 bits.
    if (offset > 0xFFFFFFFFu) {
        locBytes.resize(offset);
        throw std::logic_error(messages::locReference);
    }
    locBytes.insert(locBytes.end(), 2 * addressSize, 0);
    value.form = DW_FORM_data4;
    value.value = offset;
    return value;
}

void DwarfWriter::writeLocSection() {
    if (locBytes.empty()) return;
    const Elf_Data content = dataBlock(locBytes.data(), locBytes.size());

    const int32_t index = output->sectionIndex(debugLocName);
    if (index != 0) {
        // The input's .debug_loc was copied as a header only; fill it.
        Elf_Scn* scn = elf_getscn(output->elf(), static_cast<std::size_t>(index));
        if (scn == nullptr) throw std::logic_error(messages::getSection);
        if (addDataBlock(scn, content) == nullptr) throw std::logic_error(messages::sectionData);
        return;
    }
    GElf_Shdr header{};
    header.sh_name = appendSectionName(debugLocName, sizeof debugLocName);
    header.sh_type = SHT_PROGBITS;
    header.sh_addralign = 1;
    output->addSection(header, &content, debugLocName);
}

}  // namespace dwarf_output
