// Form classes in the numbering of DWARF 2 to 4, whatever the installed
// libdwarf reports for them.
#include <gtest/gtest.h>

#include <dwarf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/form_class.h"

namespace {

using namespace dwarf_info;

TEST(FormClass, MapsFormsOfEachVersionToTheModelsClasses) {
    struct Case {
        uint16_t version;
        uint16_t attribute;
        uint16_t form;
        uint32_t expected;
    };
    const Case cases[] = {
        {2, DW_AT_location, DW_FORM_block1, classBlock},
        {2, DW_AT_frame_base, DW_FORM_block, classBlock},
        {4, DW_AT_const_value, DW_FORM_block4, classBlock},
        {2, DW_AT_location, DW_FORM_data4, classLoclistptr},
        {3, DW_AT_segment, DW_FORM_data4, classLoclistptr},
        {4, DW_AT_location, DW_FORM_sec_offset, classLoclistptr},
        {4, DW_AT_location, DW_FORM_exprloc, classExprloc},
        {4, DW_AT_location, DW_FORM_data4, classConstant},
        {2, DW_AT_ranges, DW_FORM_data4, classRangelistptr},
        {4, DW_AT_ranges, DW_FORM_sec_offset, classRangelistptr},
        {2, DW_AT_stmt_list, DW_FORM_data4, classLineptr},
        {4, DW_AT_stmt_list, DW_FORM_sec_offset, classLineptr},
        {2, DW_AT_macro_info, DW_FORM_data4, classMacptr},
        {2, DW_AT_byte_size, DW_FORM_data4, classConstant},
        {3, DW_AT_upper_bound, DW_FORM_data8, classConstant},
        {4, DW_AT_high_pc, DW_FORM_data4, classConstant},
        {2, DW_AT_const_value, DW_FORM_sdata, classConstant},
        {2, DW_AT_low_pc, DW_FORM_addr, classAddress},
        {2, DW_AT_external, DW_FORM_flag, classFlag},
        {4, DW_AT_external, DW_FORM_flag_present, classFlag},
        {2, DW_AT_type, DW_FORM_ref4, classReference},
        {2, DW_AT_type, DW_FORM_ref_addr, classReference},
        {2, DW_AT_name, DW_FORM_string, classString},
        {2, DW_AT_name, DW_FORM_strp, classString},
        {2, DW_AT_name, 0x02 /* never assigned */, classUnknown},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formClassOf(c.version, c.attribute, 4, c.form), c.expected)
            << "version " << c.version << " attribute 0x" << std::hex << c.attribute << " form 0x" << c.form;
    }
}

TEST(FormClass, KeepsTheListClassesOfDwarf5) {
    EXPECT_GT(formClassOf(5, DW_AT_ranges, 4, DW_FORM_rnglistx), static_cast<uint32_t>(classFrameptr));
    EXPECT_EQ(formClassOf(5, DW_AT_name, 4, DW_FORM_strx1), static_cast<uint32_t>(classString));
}

}  // namespace
