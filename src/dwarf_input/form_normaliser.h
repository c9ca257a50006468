// Brings an attribute read in one of the forms DWARF 5 added to the form of
// DWARF 2 to 4 that carries the same value, once, right where it is read:
// the rewrite passes and the writer see only the forms they know.
//
//   readAttributeValue(reader, handle, attribute, unit);
//   applyAttributeCodeRules(reader, die, attribute, handle);
//   normaliseForm(unit, attribute);
//   if (!isIndexBase(attribute)) die.attributes.push_back(attribute);
//
//   strx, strx1-4, line_strp        -> DW_FORM_strp (the string is read)
//   addrx, addrx1-4                 -> DW_FORM_addr (the address is read)
//   implicit_const                  -> DW_FORM_udata, or DW_FORM_sdata when
//                                      negative
//   flag_present                    -> DW_FORM_flag with flag 1
//   data16                          -> DW_FORM_block1 of its 16 bytes
//   loclistx, DWARF 5 sec_offset    -> DW_FORM_sec_offset, class loclistptr
//     location lists                   (the list is read into the attribute)
//   rnglistx, DWARF 5 sec_offset    -> DW_FORM_sec_offset, class
//     range lists                      rangelistptr (the list is read)
//
// A form written through DW_FORM_indirect keeps that as its direct form.
// DWARF 5 also numbers source files from 0: DW_AT_decl_file and
// DW_AT_call_file are renumbered by the unit's fileNumbering, as the line
// table reader numbers the rows of the unit's table.
#pragma once

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

void normaliseForm(const CompilationUnit& unit, Attribute& attribute);

// DW_AT_str_offsets_base, DW_AT_addr_base, DW_AT_rnglists_base and
// DW_AT_loclists_base only tell libdwarf where a DWARF 5 unit's indexes
// point; with every index resolved at read they describe nothing the model
// holds, and the merged file has no such tables. The reader does not keep
// them.
bool isIndexBase(const Attribute& attribute);

}  // namespace dwarf_info
