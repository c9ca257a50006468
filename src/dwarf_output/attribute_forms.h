// Which form each kind of value is written in, and which attribute codes
// may carry an address, a reference or a string. These are the rules the
// merged files have always been written by: a constant of a listed
// attribute takes the smallest fixed-size form that holds it, of any other
// attribute a LEB128 form; an address, reference or string of an attribute
// outside its list fails the merge ("Failed to create ... attribute"), as
// the recorded outputs expect.
#pragma once

#include <cstdint>

namespace dwarf_output {

// DW_FORM_data1/2/4/8 by the value's size for the attributes of fixed-size
// unsigned constants, else DW_FORM_udata.
uint16_t unsignedConstantForm(uint16_t code, uint64_t value);
// DW_FORM_data1/2/4/8 by the two's-complement size for the attributes of
// fixed-size signed constants, else DW_FORM_sdata.
uint16_t signedConstantForm(uint16_t code, int64_t value);

bool takesAddress(uint16_t code);
bool takesReference(uint16_t code);
bool takesString(uint16_t code);

}  // namespace dwarf_output
