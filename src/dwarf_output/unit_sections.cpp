#include "dwarf_output/unit_sections.h"

#include <stdexcept>
#include <unordered_map>
#include <utility>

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

// Skips the value of one attribute of `form` (the forms the producer
// writes) in a unit of `version`.
void skipValue(common::ByteReader& in, uint64_t form, unsigned addressSize, unsigned version) {
    switch (form) {
    case DW_FORM_addr: in.skip(addressSize); break;
    case DW_FORM_data1: case DW_FORM_ref1: case DW_FORM_flag: in.skip(1); break;
    case DW_FORM_data2: case DW_FORM_ref2: in.skip(2); break;
    case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_strp: case DW_FORM_sec_offset: in.skip(4); break;
    // DWARF 2 sizes a unit-crossing reference like an address, later
    // versions like an offset.
    case DW_FORM_ref_addr: in.skip(version == 2 ? addressSize : 4); break;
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

struct AttributeForm {
    uint64_t name = 0;
    uint64_t form = 0;
    std::size_t formAt = 0;  // position of the form code in the table
};

using AbbreviationTable = std::unordered_map<uint64_t, std::vector<AttributeForm>>;

// The abbreviations of the table at `offset` of `abbreviations`, by code;
// built once per unit, so that each DIE finds its own without a scan.
AbbreviationTable readAbbreviationTable(const std::vector<unsigned char>& abbreviations, uint64_t offset) {
    common::ByteReader in(abbreviations.data(), abbreviations.size(), messages::unitLayout);
    if (offset > abbreviations.size()) throw std::logic_error(messages::unitLayout);
    in.skip(static_cast<std::size_t>(offset));
    AbbreviationTable table;
    while (in.remaining() > 0) {
        const uint64_t code = readUleb(in);
        if (code == 0) break;  // the table's end
        (void)readUleb(in);    // tag
        in.skip(1);            // children
        std::vector<AttributeForm> forms;
        for (;;) {
            AttributeForm pair;
            pair.name = readUleb(in);
            pair.formAt = in.position();
            pair.form = readUleb(in);
            if (pair.name == 0 && pair.form == 0) break;
            forms.push_back(pair);
        }
        table.emplace(code, std::move(forms));  // a repeated code keeps its first meaning
    }
    return table;
}

// A section-offset attribute as dwarf_add_AT_sec_offset reserves it; the
// writer gives these attributes no other udata value.
bool isReserved(const AttributeForm& pair) {
    return pair.form == DW_FORM_udata && pair.name <= 0xFFFF &&
           sectionOffsetForm(static_cast<Dwarf_Half>(pair.name)) != 0;
}

// Unit header of 32-bit DWARF 2 to 4, the producer's:
//   unit_length (4) | version (2) | abbreviation offset (4) | address size (1)
constexpr std::size_t abbreviationOffsetAt = 6;
constexpr std::size_t sectionOffsetSize = 4;

struct UnitHeader {
    std::size_t end = 0;  // position past the unit's last byte
    unsigned version = 0;
    uint64_t abbreviationOffset = 0;
    unsigned addressSize = 0;
};

UnitHeader readUnitHeader(common::ByteReader& in) {
    UnitHeader header;
    const uint64_t length = in.u32();
    // Lengths from 0xfffffff0 on announce 64-bit DWARF, which the producer
    // is never asked for.
    if (length >= 0xFFFFFFF0u || length > in.remaining()) throw std::logic_error(messages::unitLayout);
    header.end = in.position() + static_cast<std::size_t>(length);
    header.version = in.u16();
    header.abbreviationOffset = in.u32();
    header.addressSize = in.u8();
    if (in.position() > header.end) throw std::logic_error(messages::unitLayout);
    return header;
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
                  uint64_t abbreviationBase, uint64_t lineBase) {
    common::ByteReader in(info.data(), info.size(), messages::unitLayout);
    const UnitHeader header = readUnitHeader(in);
    addTo32(info, abbreviationOffsetAt, abbreviationBase);
    if (lineBase == 0 || in.position() >= header.end) return;

    const uint64_t code = readUleb(in);
    if (code == 0) return;
    const AbbreviationTable table = readAbbreviationTable(abbreviations, header.abbreviationOffset);
    const auto root = table.find(code);
    if (root == table.end()) throw std::logic_error(messages::unitLayout);
    for (const AttributeForm& pair : root->second) {
        if (pair.name == DW_AT_stmt_list) {
            if (pair.form != DW_FORM_data4 && pair.form != DW_FORM_sec_offset)
                throw std::logic_error(messages::unitLayout);
            addTo32(info, in.position(), lineBase);
            return;
        }
        skipValue(in, pair.form, header.addressSize, header.version);
    }
}

void fillSectionOffsets(std::vector<unsigned char>& info, std::vector<unsigned char>& abbreviations,
                        const SectionOffsets& offsets) {
    common::ByteReader in(info.data(), info.size(), messages::unitLayout);
    std::vector<std::pair<std::size_t, Dwarf_Half>> relabel;  // position of a form code, its new form
    while (!in.atEnd()) {
        const UnitHeader header = readUnitHeader(in);
        const AbbreviationTable table = readAbbreviationTable(abbreviations, header.abbreviationOffset);
        for (const auto& entry : table) {
            for (const AttributeForm& pair : entry.second) {
                if (!isReserved(pair)) continue;
                // Relabelled in place: the form code must be one byte.
                if (abbreviations[pair.formAt] != DW_FORM_udata) throw std::logic_error(messages::unitLayout);
                relabel.emplace_back(pair.formAt, sectionOffsetForm(static_cast<Dwarf_Half>(pair.name)));
            }
        }
        while (in.position() < header.end) {
            const uint64_t code = readUleb(in);
            if (code == 0) continue;  // the end of a sibling chain
            const auto found = table.find(code);
            if (found == table.end()) throw std::logic_error(messages::unitLayout);
            for (const AttributeForm& pair : found->second) {
                if (!isReserved(pair)) {
                    skipValue(in, pair.form, header.addressSize, header.version);
                    continue;
                }
                const std::size_t at = in.position();
                uint32_t offset = 0;
                // Four bytes, and a value that names a reservation: anything
                // else was not written by the reservation.
                if (!offsets.offsetOf(readUleb(in), offset) || in.position() - at != sectionOffsetSize)
                    throw std::logic_error(messages::unitLayout);
                for (std::size_t i = 0; i < sectionOffsetSize; ++i)
                    info[at + i] = static_cast<unsigned char>(offset >> (8 * i));
            }
        }
        if (in.position() != header.end) throw std::logic_error(messages::unitLayout);
    }
    // Both forms are below 0x80, one ULEB byte like DW_FORM_udata.
    for (const auto& [at, form] : relabel) abbreviations[at] = static_cast<unsigned char>(form);
}

}  // namespace dwarf_output
