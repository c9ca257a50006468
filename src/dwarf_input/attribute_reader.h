// Decodes one libdwarf attribute into the model's Attribute, and applies
// what some attribute codes need beyond their value.
//
//   Attribute value;
//   readAttributeValue(reader, handle, value, unit);
//   applyAttributeCodeRules(reader, die, dieHandle, value, handle);
//   normaliseForm(unit, value);            // form_normaliser.h
//   die.attributes.push_back(value);
//   ...after the DIE's last attribute:
//   normaliseHighPc(die, lowPcAsRead);
#pragma once

#include <cstdint>
#include <optional>

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

class DwarfReader;

// Sets code, form, direct form, form class and the one value field of the
// form class, for the unit's version and offset size. A DW_FORM_data16
// constant is read as a block of 16 bytes, and every block is copied into
// the unit's bytes; the values of DWARF 5's list classes are the list's
// index or offset, those of its index bases and macro offsets the section
// offset. Throws BadDwarf
// "Unimplemented" for the unknown, macptr and frameptr classes, "Three-byte
// index forms are not supported" for DW_FORM_strx3 and DW_FORM_addrx3, and
// "Unchecked error" when libdwarf cannot decode the value. Classes libdwarf
// may add later are stored without a value.
void readAttributeValue(DwarfReader& reader, Dwarf_Attribute handle, Attribute& attribute, CompilationUnit& unit);

// Location lists (not for a location attribute written as a constant, which
// stays a constant), range lists, the low_pc clamp, the producer check and
// the refusal of DW_AT_macro_info and DW_AT_macros ("Macro info not
// supported yet."). `dieHandle` is libdwarf's DIE of `die`.
void applyAttributeCodeRules(DwarfReader& reader, Die& die, Dwarf_Die dieHandle, Attribute& attribute,
                             Dwarf_Attribute handle);

// A DW_AT_high_pc of the constant class (DWARF 4 and later) is an offset
// from the DIE's DW_AT_low_pc. It is turned into the address it stands for
// (form DW_FORM_addr, class address), computed from the low_pc as read,
// before any clamp, so that every later pass sees one representation. A DIE
// without DW_AT_low_pc keeps its high_pc as read.
void normaliseHighPc(Die& die, std::optional<uint64_t> lowPcAsRead);

}  // namespace dwarf_info
