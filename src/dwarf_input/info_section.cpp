#include "dwarf_input/info_section.h"

#include <algorithm>

#include <dwarf.h>

#include "common/byte_reader.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/line_program_input.h"

namespace dwarf_info {

namespace {

using common::ByteReader;

// A failed libdwarf call here only means "not known": the walk asks libdwarf
// itself, which reports the failure as it always has.
bool succeeded(Dwarf_Debug debug, int result, Dwarf_Error& error) {
    discardError(debug, error);
    return result == DW_DLV_OK;
}

// Moves `bytes` past a value of `form` (DW_FORM_indirect already resolved,
// as dwarf_whatform gives it); false for a form of unknown size.
bool skipValue(ByteReader& bytes, Dwarf_Half form, const CompilationUnit& unit) {
    switch (form) {
    case DW_FORM_flag_present:
    case DW_FORM_implicit_const:
        return true;
    case DW_FORM_data1:
    case DW_FORM_ref1:
    case DW_FORM_flag:
    case DW_FORM_strx1:
    case DW_FORM_addrx1:
        bytes.skip(1);
        return true;
    case DW_FORM_data2:
    case DW_FORM_ref2:
    case DW_FORM_strx2:
    case DW_FORM_addrx2:
        bytes.skip(2);
        return true;
    case DW_FORM_strx3:
    case DW_FORM_addrx3:
        bytes.skip(3);
        return true;
    case DW_FORM_data4:
    case DW_FORM_ref4:
    case DW_FORM_strx4:
    case DW_FORM_addrx4:
    case DW_FORM_ref_sup4:
        bytes.skip(4);
        return true;
    case DW_FORM_data8:
    case DW_FORM_ref8:
    case DW_FORM_ref_sig8:
    case DW_FORM_ref_sup8:
        bytes.skip(8);
        return true;
    case DW_FORM_data16:
        bytes.skip(16);
        return true;
    case DW_FORM_addr:
        bytes.skip(unit.addressSize);
        return true;
    case DW_FORM_ref_addr:
        bytes.skip(unit.version <= 2 ? unit.addressSize : unit.offsetSize);
        return true;
    case DW_FORM_strp:
    case DW_FORM_line_strp:
    case DW_FORM_sec_offset:
    case DW_FORM_strp_sup:
    case DW_FORM_GNU_ref_alt:
    case DW_FORM_GNU_strp_alt:
        bytes.skip(unit.offsetSize);
        return true;
    case DW_FORM_udata:
    case DW_FORM_sdata:
    case DW_FORM_ref_udata:
    case DW_FORM_strx:
    case DW_FORM_addrx:
    case DW_FORM_loclistx:
    case DW_FORM_rnglistx:
    case DW_FORM_GNU_addr_index:
    case DW_FORM_GNU_str_index:
        bytes.uleb128();
        return true;
    case DW_FORM_string:
        bytes.cstring();
        return true;
    case DW_FORM_block1:
        bytes.skip(bytes.u8());
        return true;
    case DW_FORM_block2:
        bytes.skip(bytes.u16());
        return true;
    case DW_FORM_block4:
        bytes.skip(bytes.u32());
        return true;
    case DW_FORM_block:
    case DW_FORM_exprloc:
        bytes.skip(bytes.uleb128());
        return true;
    default:
        return false;
    }
}

}  // namespace

InfoSection::InfoSection(Elf* elf) {
    try {
        span_ = relocatedSection(elf, ".debug_info", relocated_);
    } catch (const BadDwarf&) {
        span_ = SectionSpan{};
    }
}

uint64_t InfoSection::unitEnd(const CompilationUnit& unit) const {
    return std::min<uint64_t>(unit.nextUnitOffset, span_.size);
}

bool InfoSection::contains(uint64_t offset, const CompilationUnit& unit) const {
    return span_.data != nullptr && offset < unitEnd(unit);
}

bool InfoSection::isNull(uint64_t offset, const CompilationUnit& unit) const {
    return contains(offset, unit) && span_.data[offset] == 0;
}

std::optional<uint64_t> InfoSection::childlessEnd(Dwarf_Debug debug, Dwarf_Die die,
                                                  const CompilationUnit& unit) const {
    if (span_.data == nullptr) return std::nullopt;
    Dwarf_Error error = nullptr;
    Dwarf_Off dieOffset = 0;
    Dwarf_Half hasChildren = 0;
    if (!succeeded(debug, dwarf_dieoffset(die, &dieOffset, &error), error) ||
        dwarf_die_abbrev_children_flag(die, &hasChildren) != DW_DLV_OK)
        return std::nullopt;
    ByteReader bytes(span_.data, static_cast<std::size_t>(unitEnd(unit)));
    try {
        Dwarf_Attribute* list = nullptr;
        Dwarf_Signed count = 0;
        const int listed = dwarf_attrlist(die, &list, &count, &error);
        if (listed == DW_DLV_NO_ENTRY || (listed == DW_DLV_OK && count < 1)) {
            if (listed == DW_DLV_OK) dwarf_dealloc(debug, list, DW_DLA_LIST);
            // No attributes: the DIE is its abbreviation code alone.
            bytes.seek(static_cast<std::size_t>(dieOffset));
            bytes.uleb128();
        } else {
            if (!succeeded(debug, listed, error)) return std::nullopt;
            const DwarfAllocation listOwner(debug, list, DW_DLA_LIST);
            const AttributeList attributes(debug, list, count);
            for (Dwarf_Signed i = 0; i < count; ++i) {
                Dwarf_Half code = 0;
                if (!succeeded(debug, dwarf_whatattr(list[i], &code, &error), error) || code == DW_AT_sibling)
                    return std::nullopt;
            }
            // Attributes lie in the abbreviation's order: the last one ends the DIE.
            Dwarf_Attribute last = list[count - 1];
            Dwarf_Half form = 0;
            Dwarf_Off valueOffset = 0;
            if (!succeeded(debug, dwarf_whatform(last, &form, &error), error) ||
                !succeeded(debug, dwarf_attr_offset(die, last, &valueOffset, &error), error) ||
                valueOffset <= dieOffset)
                return std::nullopt;
            bytes.seek(static_cast<std::size_t>(valueOffset));
            if (!skipValue(bytes, form, unit)) return std::nullopt;
        }
        uint64_t end = bytes.position();
        if (hasChildren != 0) {
            if (!isNull(end, unit)) return std::nullopt;
            ++end;
        }
        return end;
    } catch (const ByteReader::Truncated&) {
        return std::nullopt;
    }
}

}  // namespace dwarf_info
