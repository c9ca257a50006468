/*
 * Decides the class of an attribute's form, starting from libdwarf's answer and overriding it
 * where the form, the attribute or the DWARF version settles the matter. The tests run from the
 * most certain to the least, and the first that applies wins, so their order matters.
 */
#include "dwarf_input/form_class.h"

#include <dwarf.h>
#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

namespace {

// DW_FORM_exprloc is left out and keeps the class libdwarf reports.
bool isBlockForm(uint16_t form) {
    return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block;
}

bool isDataForm(uint16_t form) {
    return form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4 || form == DW_FORM_data8;
}

// Wider than isDataForm: the LEB128 forms are constants too, but they never hold a section offset.
bool isConstantForm(uint16_t form) {
    return isDataForm(form) || form == DW_FORM_udata || form == DW_FORM_sdata || form == DW_FORM_implicit_const;
}

// The attributes of DWARF 3's loclistptr class but DW_AT_data_member_location.
bool mayNameLocationList(uint16_t attributeCode) {
    switch (attributeCode) {
    case DW_AT_location:
    case DW_AT_string_length:
    case DW_AT_return_addr:
    case DW_AT_frame_base:
    case DW_AT_segment:
    case DW_AT_static_link:
    case DW_AT_use_location:
    case DW_AT_vtable_elem_location:
        return true;
    default:
        return false;
    }
}

// The class of a form DWARF 5 added for one class only; classUnknown for
// every other form.
uint32_t dwarf5FormClass(uint16_t form) {
    switch (form) {
    case DW_FORM_strx:
    case DW_FORM_strx1:
    case DW_FORM_strx2:
    case DW_FORM_strx3:
    case DW_FORM_strx4:
    case DW_FORM_line_strp:
        return classString;
    case DW_FORM_addrx:
    case DW_FORM_addrx1:
    case DW_FORM_addrx2:
    case DW_FORM_addrx3:
    case DW_FORM_addrx4:
        return classAddress;
    case DW_FORM_implicit_const:
    case DW_FORM_data16:
        return classConstant;
    case DW_FORM_flag_present:
        return classFlag;
    default:
        return classUnknown;
    }
}

}  // namespace

uint32_t formClassOf(uint16_t version, uint16_t attributeCode, uint16_t offsetSize, uint16_t form) {
    const uint32_t reported = dwarf_get_form_class(version, attributeCode, offsetSize, form);
    if (isBlockForm(form)) return classBlock;
    if (const uint32_t fixed = dwarf5FormClass(form); fixed != classUnknown) return fixed;
    // No producer writes a member's offset as a location list, and DWARF 4
    // and later have no other reading of a data form there.
    if (attributeCode == DW_AT_data_member_location && isConstantForm(form)) return classConstant;
    // Before DWARF 4 a section offset had no form of its own and was written as data4 or data8. So
    // DW_AT_location in data4 is a list offset in version 3, while in version 4 it falls through
    // to the tests below.
    if (version < 4 && (form == DW_FORM_data4 || form == DW_FORM_data8) && mayNameLocationList(attributeCode)) {
        return classLoclistptr;
    }
    // A data form holds a plain number, not a DIE offset; true reference forms such as
    // DW_FORM_ref4 pass on unchanged.
    if (reported == classReference && isDataForm(form)) return classConstant;
    // Units before version 5 have only the older list classes, so the newer ones are folded into
    // them. For version 5 the reported class is returned as it is.
    if (version < 5) {
        switch (reported) {
        case DW_FORM_CLASS_LOCLIST:
        case DW_FORM_CLASS_LOCLISTSPTR:
            return classLoclistptr;
        case DW_FORM_CLASS_RNGLIST:
        case DW_FORM_CLASS_RNGLISTSPTR:
            return classRangelistptr;
        default:
            break;
        }
    }
    return reported;
}

}  // namespace dwarf_info
