/*
 * Prepares the input of decodeLineProgram from libelf and libdwarf handles. The LineSections
 * constructor calls relocatedSection once per section; it scans the section headers for the name,
 * then scans them again for relocation sections that point at it, and applyRelocations patches a
 * private copy of the bytes. relocationWidth decides which types can be applied and how many bytes
 * they write; an entry that cannot be applied throws BadDwarf. lineProgramUnit works apart from
 * this and asks libdwarf for the unit's facts.
 */
#include "dwarf_input/line_program_input.h"

#include <cstring>
#include <string>

#include <dwarf.h>
#include <gelf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/input_handles.h"

namespace dwarf_info {

namespace {

[[noreturn]] void badRelocation() { throw BadDwarf(messages::lineTableRelocation); }

// The bytes a relocation of `type` writes: 0 for none, -1 for a type that
// writes no plain address or offset.
int relocationWidth(unsigned machine, unsigned type) {
    switch (machine) {
    case EM_X86_64:
        switch (type) {
        case R_X86_64_NONE:
            return 0;
        case R_X86_64_32:
        case R_X86_64_32S:
        case R_X86_64_PC32:
        case R_X86_64_DTPOFF32:
            return 4;
        case R_X86_64_64:
        case R_X86_64_DTPOFF64:
            return 8;
        default:
            return -1;
        }
    case EM_386:
        if (type == R_386_NONE) return 0;
        return type == R_386_32 || type == R_386_PC32 || type == R_386_TLS_DTPOFF32 ? 4 : -1;
    case EM_AARCH64:
        if (type == R_AARCH64_NONE) return 0;
        if (type == R_AARCH64_ABS64) return 8;
        return type == R_AARCH64_ABS32 ? 4 : -1;
    default:
        return -1;
    }
}

struct Relocation {
    uint64_t offset = 0;
    uint64_t symbol = 0;
    unsigned type = 0;
    int64_t addend = 0;
};

Relocation relocationAt(Elf_Data* data, bool rela, int index, bool elf32) {
    Relocation relocation;
    uint64_t info = 0;
    if (rela) {
        GElf_Rela entry;
        if (gelf_getrela(data, index, &entry) == nullptr) badRelocation();
        relocation.offset = entry.r_offset;
        relocation.addend = entry.r_addend;
        info = entry.r_info;
    } else {
        GElf_Rel entry;
        if (gelf_getrel(data, index, &entry) == nullptr) badRelocation();
        relocation.offset = entry.r_offset;
        info = entry.r_info;
    }
    relocation.symbol = elf32 ? ELF32_R_SYM(info) : GELF_R_SYM(info);
    relocation.type = elf32 ? static_cast<unsigned>(ELF32_R_TYPE(info)) : static_cast<unsigned>(GELF_R_TYPE(info));
    return relocation;
}

// Applies every relocation of `relocations` (whose sh_info names the section
// held in `bytes`): S + A, with REL's addend read from the bytes it replaces.
void applyRelocations(Elf* elf, const GElf_Ehdr& file, Elf_Scn* relocations, std::vector<unsigned char>& bytes) {
    GElf_Shdr header;
    if (gelf_getshdr(relocations, &header) == nullptr) badRelocation();
    Elf_Data* data = elf_getdata(relocations, nullptr);
    Elf_Scn* symbols = elf_getscn(elf, header.sh_link);
    Elf_Data* symbolData = symbols != nullptr ? elf_getdata(symbols, nullptr) : nullptr;
    // A table without data has nothing to apply. Missing symbol data is tolerated here and refused
    // in the loop, so a table holding only entries of width 0 still passes.
    if (data == nullptr) return;
    const bool rela = header.sh_type == SHT_RELA;
    const bool elf32 = file.e_ident[EI_CLASS] == ELFCLASS32;
    const std::size_t entrySize = gelf_fsize(elf, rela ? ELF_T_RELA : ELF_T_REL, 1, EV_CURRENT);
    if (entrySize == 0) badRelocation();
    const std::size_t count = data->d_size / entrySize;
    for (std::size_t i = 0; i < count; ++i) {
        const Relocation relocation = relocationAt(data, rela, static_cast<int>(i), elf32);
        const int width = relocationWidth(file.e_machine, relocation.type);
        if (width == 0) continue;
        // The offset is compared first so that the subtraction cannot wrap. With 100 bytes, a
        // 4-byte field at offset 96 fits exactly, while one at 97 has 3 bytes left and is refused.
        if (width < 0 || relocation.offset > bytes.size() ||
            bytes.size() - relocation.offset < static_cast<uint64_t>(width))
            badRelocation();
        GElf_Sym symbol;
        if (symbolData == nullptr || relocation.symbol > static_cast<uint64_t>(INT32_MAX) ||
            gelf_getsym(symbolData, static_cast<int>(relocation.symbol), &symbol) == nullptr)
            badRelocation();
        unsigned char* field = bytes.data() + relocation.offset;
        uint64_t addend = static_cast<uint64_t>(relocation.addend);
        if (!rela) {
            addend = 0;
            // The field is read as little-endian, from its last byte down. A negative 4-byte
            // addend needs no sign extension because just the low `width` bytes are stored:
            // 0xFFFFFFFC plus symbol value 0x10 is 0x10000000C, stored as 0x0C.
            for (int b = width - 1; b >= 0; --b) addend = (addend << 8) | field[b];
        }
        const uint64_t value = symbol.st_value + addend;
        for (int b = 0; b < width; ++b) field[b] = static_cast<unsigned char>(value >> (8 * b));
    }
}

}  // namespace

SectionSpan relocatedSection(Elf* elf, const std::string& name, std::vector<unsigned char>& copy) {
    std::size_t names = 0;
    GElf_Ehdr file;
    if (elf_getshdrstrndx(elf, &names) != 0 || gelf_getehdr(elf, &file) == nullptr) return {};
    // .debug_line becomes .zdebug_line, a name that marks a compressed section. `name` needs at
    // least one character, since substr(1) throws on an empty string.
    const std::string compressedName = ".z" + name.substr(1);
    Elf_Scn* found = nullptr;
    SectionSpan span;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) continue;
        const char* own = elf_strptr(elf, names, header.sh_name);
        if (own == nullptr) continue;
        if (compressedName == own) throw BadDwarf(messages::lineTableCompressed);
        // The first section of this name wins and later ones are ignored, but the loop runs on, so
        // that a .z section further along is still refused.
        if (found != nullptr || name != own) continue;
        if ((header.sh_flags & SHF_COMPRESSED) != 0) throw BadDwarf(messages::lineTableCompressed);
        found = section;
        if (header.sh_type == SHT_NOBITS) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        if (data == nullptr || data->d_buf == nullptr) continue;
        span.data = static_cast<const unsigned char*>(data->d_buf);
        span.size = data->d_size;
    }
    if (found == nullptr || span.data == nullptr) return span;
    const std::size_t target = elf_ndxscn(found);
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr) continue;
        if ((header.sh_type != SHT_RELA && header.sh_type != SHT_REL) || header.sh_info != target) continue;
        // The copy is made at the first relocation section that applies, and further ones patch
        // the same bytes. `copy` must come in empty: bytes left from an earlier use would be
        // patched and returned instead of this section's.
        if (copy.empty()) copy.assign(span.data, span.data + span.size);
        applyRelocations(elf, file, section, copy);
    }
    // Relocations are applied in place, so the size still holds. From here the span points into
    // `copy`, which must outlive it unchanged.
    if (!copy.empty()) span.data = copy.data();
    return span;
}

LineProgramUnit lineProgramUnit(Dwarf_Debug debug, Dwarf_Die root) {
    LineProgramUnit unit;
    Dwarf_Error error = nullptr;
    Dwarf_Attribute attribute = nullptr;
    requireOk(dwarf_attr(root, DW_AT_stmt_list, &attribute, &error), error, messages::unchecked);
    {
        // The block ends this owner's life before `attribute` is filled again for DW_AT_comp_dir.
        const DwarfAllocation owner(debug, attribute, DW_DLA_ATTR);
        Dwarf_Off offset = 0;
        requireOk(dwarf_global_formref(attribute, &offset, &error), error, messages::unchecked);
        unit.stmtList = offset;
    }
    Dwarf_Half addressSize = 0;
    requireOk(dwarf_get_die_address_size(root, &addressSize, &error), error, messages::unchecked);
    unit.addressSize = addressSize;
    const int found = dwarf_attr(root, DW_AT_comp_dir, &attribute, &error);
    // The compilation directory is optional, so its absence has to be sorted out before requireOk,
    // and leaves compDir unset.
    if (found == DW_DLV_NO_ENTRY) return unit;
    requireOk(found, error, messages::unchecked);
    const DwarfAllocation owner(debug, attribute, DW_DLA_ATTR);
    char* text = nullptr;
    requireOk(dwarf_formstring(attribute, &text, &error), error, messages::unchecked);
    unit.compDir = std::string(text);
    return unit;
}

LineSections::LineSections(Elf* elf) {
    try {
        spans_.line = relocatedSection(elf, ".debug_line", relocated_[0]);
        spans_.str = relocatedSection(elf, ".debug_str", relocated_[1]);
        spans_.lineStr = relocatedSection(elf, ".debug_line_str", relocated_[2]);
    } catch (...) {
        // Kept rather than thrown, std::bad_alloc included, for spans() to rethrow at each call.
        // Sections after the failing one are not read, and those already read stay out of reach
        // because spans() throws first.
        failure_ = std::current_exception();
    }
}

}  // namespace dwarf_info
