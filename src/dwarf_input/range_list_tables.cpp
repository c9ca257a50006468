#include "dwarf_input/range_list_tables.h"

#include <cstdint>
#include <cstring>
#include <string>

#include <gelf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"

namespace dwarf_info {

namespace {

// The bytes of the section named `name`; empty when there is none or when
// it is compressed.
struct SectionBytes {
    const unsigned char* data = nullptr;
    uint64_t size = 0;
};

SectionBytes uncompressedSection(Elf* elf, const char* name) {
    std::size_t names = 0;
    if (elf_getshdrstrndx(elf, &names) != 0) return {};
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) continue;
        const char* sectionName = elf_strptr(elf, names, header.sh_name);
        if (sectionName == nullptr || std::strcmp(sectionName, name) != 0) continue;
        if ((header.sh_flags & SHF_COMPRESSED) != 0 || header.sh_type == SHT_NOBITS) return {};
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || data->d_buf == nullptr) return {};
        return {static_cast<const unsigned char*>(data->d_buf), data->d_size};
    }
    return {};
}

uint64_t readLittleEndian(const unsigned char* bytes, unsigned size) {
    uint64_t value = 0;
    for (unsigned i = size; i > 0; --i) value = (value << 8) | bytes[i - 1];
    return value;
}

// Table layout: unit_length (4 bytes, or 0xffffffff and 8 bytes), version
// (2), address_size (1), segment_selector_size (1), offset_entry_count (4),
// then offset_entry_count offsets of the length's size, then the lists.
bool tableIsReadable(const SectionBytes& section, uint64_t& position) {
    const uint64_t left = section.size - position;
    if (left < 4) return false;
    const unsigned char* at = section.data + position;
    uint64_t length = readLittleEndian(at, 4);
    unsigned lengthSize = 4;
    unsigned offsetSize = 4;
    if (length == 0xffffffffull) {
        if (left < 12) return false;
        length = readLittleEndian(at + 4, 8);
        lengthSize = 12;
        offsetSize = 8;
    } else if (length >= 0xfffffff0ull) {
        return false;  // reserved values
    }
    if (length > left - lengthSize || length < 8) return false;
    const unsigned char* header = at + lengthSize;
    const uint64_t version = readLittleEndian(header, 2);
    const unsigned addressSize = header[2];
    const uint64_t offsetCount = readLittleEndian(header + 4, 4);
    if (version != 5 || (addressSize != 4 && addressSize != 8)) return false;
    if (offsetCount > (length - 8) / offsetSize) return false;
    position += lengthSize + length;
    return true;
}

}  // namespace

void requireReadableRangeListTables(Elf* elf) {
    // .debug_loclists has the same table headers, and libdwarf reads past a
    // malformed one (found by fuzzing).
    for (const char* name : {".debug_rnglists", ".debug_loclists"}) {
        const SectionBytes section = uncompressedSection(elf, name);
        uint64_t position = 0;
        while (position < section.size) {
            if (!tableIsReadable(section, position)) throw BadDwarf(messages::unreadableRangeListTables);
        }
    }
}

}  // namespace dwarf_info
