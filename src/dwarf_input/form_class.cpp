#include "dwarf_input/form_class.h"

#include <dwarf.h>
#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

namespace {

bool isBlockForm(uint16_t form) {
    return form == DW_FORM_block1 || form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block;
}

bool isDataForm(uint16_t form) {
    return form == DW_FORM_data1 || form == DW_FORM_data2 || form == DW_FORM_data4 || form == DW_FORM_data8;
}

}  // namespace

uint32_t formClassOf(uint16_t version, uint16_t attributeCode, uint16_t offsetSize, uint16_t form) {
    const uint32_t reported = dwarf_get_form_class(version, attributeCode, offsetSize, form);
    if (isBlockForm(form)) return classBlock;
    if (reported == classReference && isDataForm(form)) return classConstant;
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
