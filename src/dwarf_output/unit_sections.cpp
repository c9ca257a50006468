#include "dwarf_output/unit_sections.h"

#include <stdexcept>

#include <dwarf.h>

#include "common/byte_reader.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

uint64_t readUleb(common::ByteReader& in) {
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
        const uint8_t byte = in.u8();
        if (shift < 64) value |= uint64_t{byte & 0x7fu} << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

// Skips the value of one attribute of `form` (the forms the producer writes
// on a unit's root).
void skipValue(common::ByteReader& in, uint64_t form, unsigned addressSize) {
    switch (form) {
    case DW_FORM_addr: in.skip(addressSize); break;
    case DW_FORM_data1: case DW_FORM_ref1: case DW_FORM_flag: in.skip(1); break;
    case DW_FORM_data2: case DW_FORM_ref2: in.skip(2); break;
    case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_strp: case DW_FORM_sec_offset: case DW_FORM_ref_addr:
        in.skip(4);
        break;
    case DW_FORM_data8: case DW_FORM_ref8: in.skip(8); break;
    case DW_FORM_udata: case DW_FORM_sdata: case DW_FORM_ref_udata: (void)readUleb(in); break;
    case DW_FORM_flag_present: break;
    case DW_FORM_string:
        while (in.u8() != 0) {
        }
        break;
    case DW_FORM_block1: in.skip(in.u8()); break;
    case DW_FORM_block2: in.skip(in.u16()); break;
    case DW_FORM_block4: in.skip(in.u32()); break;
    case DW_FORM_block: case DW_FORM_exprloc: in.skip(readUleb(in)); break;
    default: throw std::logic_error(messages::unitLayout);
    }
}

// The (attribute, form) pairs of abbreviation `code` in `abbreviations`.
std::vector<std::pair<uint64_t, uint64_t>> abbreviation(const std::vector<unsigned char>& abbreviations,
                                                        uint64_t code) {
    common::ByteReader in(abbreviations.data(), abbreviations.size(), messages::unitLayout);
    while (in.remaining() > 0) {
        const uint64_t found = readUleb(in);
        if (found == 0) continue;
        (void)readUleb(in);  // tag
        in.skip(1);          // children
        std::vector<std::pair<uint64_t, uint64_t>> pairs;
        for (;;) {
            const uint64_t name = readUleb(in);
            const uint64_t form = readUleb(in);
            if (name == 0 && form == 0) break;
            pairs.emplace_back(name, form);
        }
        if (found == code) return pairs;
    }
    throw std::logic_error(messages::unitLayout);
}

void addTo32(std::vector<unsigned char>& bytes, std::size_t position, uint64_t amount) {
    if (position + 4 > bytes.size()) throw std::logic_error(messages::unitLayout);
    uint64_t value = 0;
    for (int i = 0; i < 4; ++i) value |= uint64_t{bytes[position + i]} << (8 * i);
    value += amount;
    if (value > 0xFFFFFFFFull) throw std::logic_error(messages::unitLayout);
    for (int i = 0; i < 4; ++i) bytes[position + i] = static_cast<unsigned char>(value >> (8 * i));
}

}  // namespace

std::vector<ProducedBlock> takeSectionBytes(Dwarf_P_Debug producer) {
    Dwarf_Error error = nullptr;
    const Dwarf_Signed count = dwarf_transform_to_disk_form(producer, &error);
    // Without section bytes the output would carry no DWARF at all.
    if (count == DW_DLV_NOCOUNT) throw std::logic_error(messages::diskForm);
    std::vector<ProducedBlock> blocks;
    blocks.reserve(static_cast<std::size_t>(count));
    for (Dwarf_Signed section = 0; section < count; ++section) {
        Dwarf_Signed index = 0;
        Dwarf_Unsigned length = 0;
        Dwarf_Ptr bytes = dwarf_get_section_bytes(producer, section, &index, &length, &error);
        blocks.push_back({index, static_cast<unsigned char*>(bytes), static_cast<std::size_t>(length)});
    }
    return blocks;
}

std::size_t sectionLength(const std::vector<ProducedBlock>& blocks, int64_t elfIndex) {
    std::size_t length = 0;
    for (const ProducedBlock& block : blocks) {
        if (block.elfIndex == elfIndex) length += block.length;
    }
    return length;
}

std::vector<unsigned char> joinedSection(const std::vector<ProducedBlock>& blocks, int64_t elfIndex) {
    std::vector<unsigned char> bytes;
    bytes.reserve(sectionLength(blocks, elfIndex));
    for (const ProducedBlock& block : blocks) {
        if (block.elfIndex == elfIndex && block.bytes != nullptr)
            bytes.insert(bytes.end(), block.bytes, block.bytes + block.length);
    }
    return bytes;
}

void relocateUnit(std::vector<unsigned char>& info, const std::vector<unsigned char>& abbreviations,
                  uint64_t abbreviationBase, uint64_t lineBase, unsigned addressSize) {
    // unit_length (4) | version (2) | abbreviation offset (4) | address size (1)
    constexpr std::size_t abbreviationOffsetAt = 6;
    constexpr std::size_t headerSize = 11;
    addTo32(info, abbreviationOffsetAt, abbreviationBase);
    if (lineBase == 0 || info.size() <= headerSize) return;

    common::ByteReader in(info.data(), info.size(), messages::unitLayout);
    in.skip(headerSize);
    const uint64_t code = readUleb(in);
    if (code == 0) return;
    for (const auto& [name, form] : abbreviation(abbreviations, code)) {
        if (name == DW_AT_stmt_list) {
            if (form != DW_FORM_data4 && form != DW_FORM_sec_offset) throw std::logic_error(messages::unitLayout);
            addTo32(info, in.position(), lineBase);
            return;
        }
        skipValue(in, form, addressSize);
    }
}

}  // namespace dwarf_output
