// The form class of an attribute value, in the classes of the model
// (FormClass): those of DWARF 2 to 4, with libdwarf's numbering, and DWARF
// 5's list and index classes for the forms of DWARF 5 units.
#pragma once

#include <cstdint>

namespace dwarf_info {

// dwarf_get_form_class, with its answers brought back to the classes of
// DWARF 2 to 4 where the installed libdwarf answers otherwise:
//  - a block form is of the block class (libdwarf says exprloc for the
//    location attributes of DWARF 2 and 3 units);
//  - in units before DWARF 5, a location list offset is of the loclistptr
//    class and a range list offset of the rangelistptr class (libdwarf
//    gives DWARF 5's list classes);
//  - in DWARF 2 and 3 units, DW_FORM_data4 and DW_FORM_data8 of a location
//    attribute that may name a list are list offsets (libdwarf takes data8
//    for a constant);
//  - a data form is never a reference (libdwarf says reference for
//    DW_AT_byte_size, bounds and the like written as data4 or data8 in DWARF
//    2 and 3); it is a constant;
//  - DW_AT_data_member_location in a data form is the member's offset, a
//    constant, in every version;
//  - the string, address, constant and flag forms that DWARF 5 added have
//    their class whatever the attribute (libdwarf knows no class for
//    DW_FORM_strx4).
// Everything else, DWARF 5 classes of DWARF 5 units included, is libdwarf's.
uint32_t formClassOf(uint16_t version, uint16_t attributeCode, uint16_t offsetSize, uint16_t form);

}  // namespace dwarf_info
