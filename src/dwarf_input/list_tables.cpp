/*
 * Walks the DWARF 5 range list and location list sections from end to end when a ListTables is
 * built, noting where each table's offsets begin, where each list begins and where addresses sit
 * in the entries. Relocations aimed at these sections are then checked against the address
 * positions, since one landing elsewhere would change bytes the walk relied on. Later queries only
 * look up an attribute's value in the recorded positions. Those are stored in ascending order,
 * which the binary searches need. Whatever does not fit ends in the same BadDwarf exception.
 */
#include "dwarf_input/list_tables.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <dwarf.h>
#include <gelf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/input_handles.h"

namespace dwarf_info {

namespace {

[[noreturn]] void refuse() { throw BadDwarf(messages::unreadableRangeListTables); }

// Borrows libelf's buffer, so it is usable only while the Elf handle is open. A section can be
// present with an index but no bytes.
struct SectionBytes {
    std::size_t index = 0;  // 0: no such section
    const unsigned char* data = nullptr;
    uint64_t size = 0;
};

// elf_strptr gives null for a name it cannot resolve, and callers compare the result with strings
// or build one from it, which null would break.
const char* sectionName(Elf* elf, std::size_t names, const GElf_Shdr& header) {
    const char* name = elf_strptr(elf, names, header.sh_name);
    return name != nullptr ? name : "";
}

// The one section called `name`. libdwarf reads a compressed one through
// its own inflater, which nothing here could check first, so such a section
// (or its ".zdebug" form) is refused like a malformed one.
SectionBytes findSection(Elf* elf, const std::string& name) {
    std::size_t names = 0;
    if (elf_getshdrstrndx(elf, &names) != 0) return {};
    // Dropping the leading dot turns ".debug_rnglists" into ".zdebug_rnglists".
    const std::string compressedName = ".z" + name.substr(1);
    SectionBytes found;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) continue;
        const char* own = sectionName(elf, names, header);
        if (compressedName == own) refuse();
        if (name != own) continue;
        // ELF reserves section index 0, so a nonzero index means the name was already seen. With
        // two sections of one name, the bytes checked here might not be the ones libdwarf reads.
        if (found.index != 0 || (header.sh_flags & SHF_COMPRESSED) != 0) refuse();
        // Set before the bytes are looked at, so a section without any still counts as a duplicate
        // and still has its relocations checked.
        found.index = elf_ndxscn(section);
        if (header.sh_type == SHT_NOBITS) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || data->d_buf == nullptr) continue;
        found.data = static_cast<const unsigned char*>(data->d_buf);
        found.size = data->d_size;
    }
    return found;
}

// Reads the fields of one section's bytes, never past `end`.
class FieldReader {
public:
    // Positions count from the start of the section, not of a table, so they can be stored and
    // compared directly. The position must not start past the end, or the subtractions below would
    // wrap.
    FieldReader(const unsigned char* data, uint64_t position, uint64_t end)
        : data_(data), position_(position), end_(end) {}

    uint64_t position() const { return position_; }
    bool atEnd() const { return position_ >= end_; }

    uint64_t fixed(unsigned size) {
        // Compares with what is left, because adding a huge size to the position could wrap around
        // and pass.
        if (end_ - position_ < size) refuse();
        uint64_t value = 0;
        // Takes the last byte first, so the first byte ends up least significant on any host:
        // bytes 34 12 give 0x1234.
        for (unsigned i = size; i > 0; --i) value = (value << 8) | data_[position_ + i - 1];
        position_ += size;
        return value;
    }
    uint64_t uleb() {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (position_ >= end_) refuse();
            const unsigned char byte = data_[position_++];
            // Each byte adds seven bits, low ones first: 80 01 gives 0 + (1 << 7) = 128. From
            // shift 70 on the bits are dropped, as shifting a 64-bit value that far is undefined,
            // but the bytes are still consumed so that the next field is found.
            if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
    }
    void skip(uint64_t size) {
        if (end_ - position_ < size) refuse();
        position_ += size;
    }

private:
    const unsigned char* data_;
    uint64_t position_;
    uint64_t end_;
};

// Where an address sits that a relocation may rewrite.
struct AddressField {
    uint64_t offset = 0;
    unsigned size = 0;
    // Orders by offset alone, so a search can use a probe with any size.
    bool operator<(const AddressField& other) const { return offset < other.offset; }
};

// Steps over entries without interpreting their values; what it yields is the reader's new
// position and the address fields added to the caller's vector, which must outlive it.
class ListParser {
public:
    ListParser(ListSection kind, unsigned addressSize, std::vector<AddressField>& addressFields)
        : kind_(kind), addressSize_(addressSize), addressFields_(addressFields) {}

    // One list, through its end-of-list entry.
    void parseList(FieldReader& reader) {
        for (;;) {
            const unsigned entryKind = static_cast<unsigned>(reader.fixed(1));
            if (entryKind == 0) return;  // DW_LLE_end_of_list, DW_RLE_end_of_list
            // The two sections number their entries differently: code 5 is a default location in
            // one and a base address in the other.
            if (kind_ == ListSection::locations) {
                parseLocationEntry(reader, entryKind);
            } else {
                parseRangeEntry(reader, entryKind);
            }
        }
    }

private:
    void address(FieldReader& reader) {
        // Recorded before the read, which moves the position past the field.
        addressFields_.push_back(AddressField{reader.position(), addressSize_});
        reader.fixed(addressSize_);
    }
    void expression(FieldReader& reader) { reader.skip(reader.uleb()); }

    void parseLocationEntry(FieldReader& reader, unsigned entryKind) {
        switch (entryKind) {
        case DW_LLE_base_addressx:
            reader.uleb();
            return;
        // These operands are indexes, offsets or lengths in ULEB128 form, not addresses, so no
        // address field is recorded and a relocation on them is refused.
        case DW_LLE_startx_endx:
        case DW_LLE_startx_length:
        case DW_LLE_offset_pair:
            reader.uleb();
            reader.uleb();
            expression(reader);
            return;
        case DW_LLE_default_location:
            expression(reader);
            return;
        case DW_LLE_base_address:
            address(reader);
            return;
        // With 8-byte addresses and the kind byte at offset 20, the fields recorded are 21 and 29,
        // and the expression's length starts at 37.
        case DW_LLE_start_end:
            address(reader);
            address(reader);
            expression(reader);
            return;
        case DW_LLE_start_length:
            address(reader);
            reader.uleb();
            expression(reader);
            return;
        // The size of an unknown entry cannot be told, so nothing after it could be located.
        default:
            refuse();
        }
    }

    void parseRangeEntry(FieldReader& reader, unsigned entryKind) {
        switch (entryKind) {
        case DW_RLE_base_addressx:
            reader.uleb();
            return;
        case DW_RLE_startx_endx:
        case DW_RLE_startx_length:
        case DW_RLE_offset_pair:
            reader.uleb();
            reader.uleb();
            return;
        case DW_RLE_base_address:
            address(reader);
            return;
        case DW_RLE_start_end:
            address(reader);
            address(reader);
            return;
        case DW_RLE_start_length:
            address(reader);
            reader.uleb();
            return;
        default:
            refuse();
        }
    }

    ListSection kind_;
    unsigned addressSize_;
    std::vector<AddressField>& addressFields_;
};

// Table layout: unit_length (4 bytes, or 0xffffffff and 8 bytes), version
// (2), address_size (1), segment_selector_size (1), offset_entry_count (4),
// offset_entry_count offsets of the length's size counted from the end of
// the header, then the lists, end to end up to the end of the table.
void parseTable(const SectionBytes& bytes, ListSection kind, FieldReader& section, ListTables::Section& parsed,
                std::vector<AddressField>& addressFields) {
    uint64_t length = section.fixed(4);
    unsigned offsetSize = 4;
    if (length == 0xffffffffull) {
        length = section.fixed(8);
        offsetSize = 8;
    } else if (length >= 0xfffffff0ull) {
        refuse();  // reserved values
    }
    // The 8 bytes run from version to offset_entry_count. A table at 0 with a 4-byte length has
    // its header end at 12, which is the value a unit's base attribute must hold to select it.
    const uint64_t headerEnd = section.position() + 8;
    // A length under 8 would put the header's end past the table's end and make the differences
    // below wrap.
    if (length < 8 || length > bytes.size - section.position()) refuse();
    const uint64_t tableEnd = section.position() + length;
    FieldReader table(bytes.data, section.position(), tableEnd);
    // Moves the caller's reader to the next table, while the separate reader keeps the lists of
    // this one within its own end.
    section.skip(length);

    const uint64_t version = table.fixed(2);
    const unsigned addressSize = static_cast<unsigned>(table.fixed(1));
    table.fixed(1);  // segment selector size
    const uint64_t offsetCount = table.fixed(4);
    if (version != 5 || (addressSize != 4 && addressSize != 8)) refuse();
    // Bounds the count before memory is reserved for it: 24 bytes after the header hold at most
    // six 4-byte offsets.
    if (offsetCount > (tableEnd - headerEnd) / offsetSize) refuse();
    std::vector<uint64_t> offsets;
    offsets.reserve(offsetCount);
    for (uint64_t i = 0; i < offsetCount; ++i) offsets.push_back(table.fixed(offsetSize));
    parsed.tables.push_back(ListTables::Table{headerEnd, offsetCount});

    const std::size_t firstList = parsed.listStarts.size();
    ListParser lists(kind, addressSize, addressFields);
    while (!table.atEnd()) {
        // A list starts wherever the previous one ended, so a zero byte between lists counts as an
        // empty list of its own.
        parsed.listStarts.push_back(table.position());
        lists.parseList(table);
    }
    // Taken only after the loop, since growing the vector invalidates iterators. Starting at
    // firstList keeps an offset from matching a list of an earlier table.
    const auto begin = parsed.listStarts.begin() + static_cast<std::ptrdiff_t>(firstList);
    for (uint64_t offset : offsets) {
        // Keeps the sum below from wrapping. With the header ending at 12 and two 4-byte offsets,
        // an offset of 8 means the list at 20.
        if (offset >= tableEnd - headerEnd) refuse();
        if (!std::binary_search(begin, parsed.listStarts.end(), headerEnd + offset)) refuse();
    }
}

// The bytes a relocation of `type` writes; 0 for one that writes none, 8
// (the most any writes) for a type not known here.
unsigned relocationWidth(unsigned machine, unsigned type) {
    if (machine == EM_X86_64) {
        switch (type) {
        case R_X86_64_NONE:
            return 0;
        case R_X86_64_PC32:
        case R_X86_64_32:
        case R_X86_64_32S:
        case R_X86_64_DTPOFF32:
            return 4;
        default:
            return 8;
        }
    }
    if (machine == EM_386) {
        return type == R_386_NONE ? 0 : 4;
    }
    // On other machines even a relocation that writes nothing counts as 8 bytes, so it must point
    // at an 8-byte address field.
    return 8;
}

// Needs the fields sorted by offset. A relocation must start exactly on an address and fit inside
// it: for an 8-byte field at 21, a 4-byte write at 21 passes and one at 22 is refused.
void requireRelocationAt(const std::vector<AddressField>& fields, uint64_t offset, unsigned width) {
    if (width == 0) return;
    const auto field = std::lower_bound(fields.begin(), fields.end(), AddressField{offset, 0});
    if (field == fields.end() || field->offset != offset || width > field->size) refuse();
}

// Every relocation libdwarf could apply to the section: those of a REL or
// RELA section that names it by sh_info or by name.
void checkRelocations(Elf* elf, const std::string& name, std::size_t target,
                      const std::vector<AddressField>& fields) {
    GElf_Ehdr fileHeader;
    std::size_t names = 0;
    if (gelf_getehdr(elf, &fileHeader) == nullptr || elf_getshdrstrndx(elf, &names) != 0) return;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) continue;
        const std::string own = sectionName(elf, names, header);
        const bool named = own == ".rel" + name || own == ".rela" + name;
        const bool relocations = header.sh_type == SHT_REL || header.sh_type == SHT_RELA;
        if (!named && !(relocations && header.sh_info == target)) continue;
        // Named like a relocation section but of another type, so its entries cannot be read as
        // REL or RELA.
        if (!relocations) refuse();
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr) continue;
        const bool rela = header.sh_type == SHT_RELA;
        const std::size_t entrySize = gelf_fsize(elf, rela ? ELF_T_RELA : ELF_T_REL, 1, EV_CURRENT);
        // gelf_fsize reports failure as 0, which the division below cannot take.
        if (entrySize == 0) refuse();
        const std::size_t count = data->d_size / entrySize;
        for (std::size_t i = 0; i < count; ++i) {
            uint64_t offset = 0;
            uint64_t info = 0;
            if (rela) {
                GElf_Rela entry;
                if (gelf_getrela(data, static_cast<int>(i), &entry) == nullptr) refuse();
                offset = entry.r_offset;
                info = entry.r_info;
            } else {
                GElf_Rel entry;
                if (gelf_getrel(data, static_cast<int>(i), &entry) == nullptr) refuse();
                offset = entry.r_offset;
                info = entry.r_info;
            }
            // The type is the low 8 bits of r_info in a 32-bit file and the low 32 bits in a
            // 64-bit one.
            const unsigned type = fileHeader.e_ident[EI_CLASS] == ELFCLASS32
                                      ? static_cast<unsigned>(ELF32_R_TYPE(info))
                                      : static_cast<unsigned>(GELF_R_TYPE(info));
            requireRelocationAt(fields, offset, relocationWidth(fileHeader.e_machine, type));
        }
    }
}

ListTables::Section parseSection(Elf* elf, const std::string& name, ListSection kind) {
    const SectionBytes bytes = findSection(elf, name);
    ListTables::Section parsed;
    std::vector<AddressField> addressFields;
    FieldReader section(bytes.data, 0, bytes.size);
    while (!section.atEnd()) parseTable(bytes, kind, section, parsed, addressFields);
    // A missing section has index 0, and any relocation section whose sh_info is 0 would then seem
    // to target it. Its parse result stays empty, so each later query for a list in it is refused.
    if (bytes.index != 0) {
        std::sort(addressFields.begin(), addressFields.end());
        checkRelocations(elf, name, bytes.index, addressFields);
    }
    return parsed;
}

// The value of the root's DW_AT_loclists_base or DW_AT_rnglists_base, as
// libdwarf reads it (relocated).
uint64_t listsBase(Dwarf_Debug debug, Dwarf_Die root, Dwarf_Half code) {
    Dwarf_Error error = nullptr;
    Dwarf_Attribute attribute = nullptr;
    const int found = root != nullptr ? dwarf_attr(root, code, &attribute, &error) : DW_DLV_NO_ENTRY;
    discardError(debug, error);
    // A missing attribute and a libdwarf failure end alike, since an index means nothing without
    // its base.
    if (found != DW_DLV_OK) refuse();
    const DwarfAllocation owner(debug, attribute, DW_DLA_ATTR);
    Dwarf_Off offset = 0;
    const int result = dwarf_global_formref(attribute, &offset, &error);
    discardError(debug, error);
    if (result != DW_DLV_OK) refuse();
    return offset;
}

}  // namespace

// A malformed table in either section throws here, so an object that exists has had both sections
// walked to their ends.
ListTables::ListTables(Elf* elf)
    : ranges_(parseSection(elf, ".debug_rnglists", ListSection::ranges)),
      locations_(parseSection(elf, ".debug_loclists", ListSection::locations)) {}

uint64_t ListTables::indexBase(ListSection section, Dwarf_Debug debug, Dwarf_Die root) const {
    // Remembers the base of the last root for each section, so repeated queries for one unit read
    // the attribute once. This const method writes to that memory without a lock, so threads
    // sharing an object must take turns.
    IndexBase& known = section == ListSection::ranges ? rangesBase_ : locationsBase_;
    if (root == nullptr || root != known.root) {
        const Dwarf_Half code = section == ListSection::ranges ? DW_AT_rnglists_base : DW_AT_loclists_base;
        known.base = listsBase(debug, root, code);  // throws before the root is remembered
        known.root = root;
    }
    return known.base;
}

// For the two index forms the value is a position in the offset array of the unit's table; for
// other forms it is an offset from the start of the section.
void ListTables::requireList(ListSection section, Dwarf_Debug debug, Dwarf_Die root, Dwarf_Half form, uint64_t value) const {
    const Section& parsed = section == ListSection::ranges ? ranges_ : locations_;
    if (form == DW_FORM_loclistx || form == DW_FORM_rnglistx) {
        const uint64_t base = indexBase(section, debug, root);
        const auto table = std::lower_bound(
            parsed.tables.begin(), parsed.tables.end(), base,
            [](const Table& candidate, uint64_t offsets) { return candidate.offsets < offsets; });
        // The search gives the first table at or after the base, so equality must be tested: with
        // tables at 12 and 60, a base of 13 finds 60 and is refused. If the table at 12 has two
        // offsets, indexes 0 and 1 pass. The offsets themselves were checked during the parse.
        if (table == parsed.tables.end() || table->offsets != base || value >= table->offsetCount) refuse();
        return;
    }
    // The offset must be the exact start of a list: with lists at 20 and 41, 25 is refused
    // although it lies inside one.
    if (!std::binary_search(parsed.listStarts.begin(), parsed.listStarts.end(), value)) refuse();
}

}  // namespace dwarf_info
