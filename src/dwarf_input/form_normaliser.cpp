/*
 * Picks the older form for an attribute that has just been read, then brings its value fields,
 * class and source file number into line with it. The choice depends on the form and class as the
 * reader left them, so both are overwritten only after it is made.
 */
#include "dwarf_input/form_normaliser.h"

#include <dwarf.h>

namespace dwarf_info {

namespace {

uint16_t normalForm(const Attribute& attribute) {
    switch (attribute.form) {
    case DW_FORM_strx:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_line_strp:
        return DW_FORM_strp;
    case DW_FORM_addrx:
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
        return DW_FORM_addr;
    case DW_FORM_implicit_const:
        return attribute.signedValue < 0 ? DW_FORM_sdata : DW_FORM_udata;
    case DW_FORM_flag_present:
        return DW_FORM_flag;
    case DW_FORM_data16:
        return DW_FORM_block1;
    default:
        break;
    }
    // List forms such as loclistx are recognised by their class rather than by name. A sec_offset
    // of these classes comes back unchanged, and only its class is rewritten later.
    if (attribute.formClass == classLoclist || attribute.formClass == classRnglist) return DW_FORM_sec_offset;
    return attribute.form;
}

}  // namespace

void normaliseForm(const CompilationUnit& unit, Attribute& attribute) {
    const uint16_t form = normalForm(attribute);
    if (form != attribute.form) {
        if (attribute.form == DW_FORM_implicit_const && form == DW_FORM_udata) {
            // libdwarf reads an implicit constant as signed only.
            attribute.unsignedValue = static_cast<uint64_t>(attribute.signedValue);
            attribute.signedValue = 0;
        } else if (attribute.form == DW_FORM_flag_present) {
            attribute.flag = 1;
        }
        if (attribute.directForm != DW_FORM_indirect) attribute.directForm = form;
        attribute.form = form;
    }
    if (attribute.formClass == classLoclist) attribute.formClass = classLoclistptr;
    if (attribute.formClass == classRnglist) attribute.formClass = classRangelistptr;

    const bool namesFile = attribute.code == DW_AT_decl_file || attribute.code == DW_AT_call_file;
    // An implicit_const of 2 arrives here with unsignedValue 2 and signedValue 0 because of the
    // move above, so it is renumbered. A negative constant still has its signedValue and is left
    // alone.
    if (namesFile && attribute.formClass == classConstant && attribute.signedValue == 0) {
        attribute.unsignedValue = unit.fileNumbering.number(attribute.unsignedValue);
    }
}

bool isIndexBase(const Attribute& attribute) {
    switch (attribute.code) {
    case DW_AT_str_offsets_base:
    case DW_AT_addr_base:
    case DW_AT_rnglists_base:
    case DW_AT_loclists_base:
        return true;
    default:
        return false;
    }
}

}  // namespace dwarf_info
