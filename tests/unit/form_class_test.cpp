// Form classes in the numbering of DWARF 2 to 4, whatever the installed
// libdwarf reports for them, and DWARF 5's classes for the forms of DWARF 5
// units.
#include <gtest/gtest.h>

#include <dwarf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/form_class.h"

namespace {

using namespace dwarf_info;

// The form alone does not decide the class. DW_FORM_data4 on DW_AT_location is a location list
// pointer in versions 2 and 3 but a constant in version 4, where DW_FORM_sec_offset marks the
// pointer instead, and in version 2 the same data4 on DW_AT_byte_size is a constant. A formClassOf
// that left the version or the attribute out of its choice would fail here.
TEST(FormClass, MapsFormsOfEachVersionToTheModelsClasses) {
    struct Case {
        // Version 5 occurs in a single row, DW_FORM_implicit_const on a member's offset; the next
        // test covers the other DWARF 5 forms.
        uint16_t version;
        uint16_t attribute;
        uint16_t form;
        uint32_t expected;
    };
    // The last row requires classUnknown as an ordinary return value, so an unassigned form code
    // must not make formClassOf throw.
    const Case cases[] = {
        {2, DW_AT_location, DW_FORM_block1, classBlock},
        {2, DW_AT_frame_base, DW_FORM_block, classBlock},
        {4, DW_AT_const_value, DW_FORM_block4, classBlock},
        // Location list offsets of DWARF 2 and 3 are data4 or data8;
        // libdwarf takes data8 for a constant.
        {2, DW_AT_location, DW_FORM_data4, classLoclistptr},
        {2, DW_AT_location, DW_FORM_data8, classLoclistptr},
        {3, DW_AT_location, DW_FORM_data4, classLoclistptr},
        {3, DW_AT_location, DW_FORM_data8, classLoclistptr},
        {3, DW_AT_frame_base, DW_FORM_data8, classLoclistptr},
        {3, DW_AT_segment, DW_FORM_data4, classLoclistptr},
        {3, DW_AT_vtable_elem_location, DW_FORM_data4, classLoclistptr},
        {4, DW_AT_location, DW_FORM_sec_offset, classLoclistptr},
        {4, DW_AT_location, DW_FORM_exprloc, classExprloc},
        {4, DW_AT_location, DW_FORM_data4, classConstant},
        // A member's offset in a data form is a constant in every version.
        {2, DW_AT_data_member_location, DW_FORM_data4, classConstant},
        {3, DW_AT_data_member_location, DW_FORM_data1, classConstant},
        {3, DW_AT_data_member_location, DW_FORM_data4, classConstant},
        {3, DW_AT_data_member_location, DW_FORM_data8, classConstant},
        {4, DW_AT_data_member_location, DW_FORM_data1, classConstant},
        {4, DW_AT_data_member_location, DW_FORM_udata, classConstant},
        {5, DW_AT_data_member_location, DW_FORM_implicit_const, classConstant},
        {2, DW_AT_data_member_location, DW_FORM_block1, classBlock},
        {4, DW_AT_data_member_location, DW_FORM_exprloc, classExprloc},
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
        // EXPECT lets the loop go on after a mismatch, so one run reports every wrong row. The
        // version is streamed before std::hex and prints in decimal, the attribute and form after
        // it in hex. The third argument is 4 in both tests, so no other value of it is covered.
        EXPECT_EQ(formClassOf(c.version, c.attribute, 4, c.form), c.expected)
            << "version " << c.version << " attribute 0x" << std::hex << c.attribute << " form 0x" << c.form;
    }
}

// DW_FORM_sec_offset only says that the value is a section offset, so the attribute has to pick
// the class: DW_AT_stmt_list gives classLineptr, DW_AT_addr_base classAddrptr. The two list
// attributes are not symmetric: DW_AT_ranges expects classRnglist for both rnglistx and
// sec_offset, while DW_AT_location expects classLoclist for loclistx but classLoclistptr for
// sec_offset.
TEST(FormClass, GivesDwarf5FormsTheirClass) {
    // No version field is needed because the call below passes 5 for each row.
    struct Case {
        uint16_t attribute;
        uint16_t form;
        uint32_t expected;
    };
    // The numbered variants, such as strx1 to strx4, differ in the size of the stored index and
    // not in class; each has its own row so that a single unhandled one shows up.
    const Case cases[] = {
        {DW_AT_name, DW_FORM_strx, classString},
        {DW_AT_name, DW_FORM_strx1, classString},
        {DW_AT_name, DW_FORM_strx2, classString},
        {DW_AT_name, DW_FORM_strx3, classString},
        {DW_AT_name, DW_FORM_strx4, classString},  // libdwarf knows no class for it
        {DW_AT_comp_dir, DW_FORM_line_strp, classString},
        {DW_AT_low_pc, DW_FORM_addrx, classAddress},
        {DW_AT_low_pc, DW_FORM_addrx1, classAddress},
        {DW_AT_high_pc, DW_FORM_addrx2, classAddress},
        {DW_AT_low_pc, DW_FORM_addrx3, classAddress},
        {DW_AT_call_return_pc, DW_FORM_addrx4, classAddress},
        {DW_AT_decl_file, DW_FORM_implicit_const, classConstant},
        {DW_AT_const_value, DW_FORM_data16, classConstant},
        {DW_AT_external, DW_FORM_flag_present, classFlag},
        {DW_AT_location, DW_FORM_exprloc, classExprloc},
        {DW_AT_location, DW_FORM_loclistx, classLoclist},
        {DW_AT_location, DW_FORM_sec_offset, classLoclistptr},
        {DW_AT_ranges, DW_FORM_rnglistx, classRnglist},
        {DW_AT_ranges, DW_FORM_sec_offset, classRnglist},
        {DW_AT_stmt_list, DW_FORM_sec_offset, classLineptr},
        {DW_AT_str_offsets_base, DW_FORM_sec_offset, classStroffsetsptr},
        {DW_AT_addr_base, DW_FORM_sec_offset, classAddrptr},
        {DW_AT_rnglists_base, DW_FORM_sec_offset, classRnglistsptr},
        {DW_AT_loclists_base, DW_FORM_sec_offset, classLoclistsptr},
        {DW_AT_macros, DW_FORM_sec_offset, classMacroptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formClassOf(5, c.attribute, 4, c.form), c.expected)
            << "attribute 0x" << std::hex << c.attribute << " form 0x" << c.form;
    }
}

}  // namespace
