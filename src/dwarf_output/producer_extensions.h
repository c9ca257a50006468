// Two producer operations that the installed libdwarf lacks, built on top of
// its producer interface:
//  - expressions that may hold operations dwarf_add_expr_gen refuses (those
//    of DWARF 4 and 5, the GNU extensions and the vendor operation 0xe9);
//  - a DW_AT_location that points into a .debug_loc laid out by hand.
#pragma once

#include <cstddef>
#include <vector>

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_output {

// Collects the bytes of one location expression. Operations the producer
// knows are encoded by the producer itself (one scratch expression per
// operation), so their operand encoding is the producer's own; the others
// are encoded from their operand forms (operation_encoding.h).
class ExpressionBuilder {
public:
    // `addressSize` sizes the address operands the builder encodes itself.
    ExpressionBuilder(Dwarf_P_Debug producer, unsigned addressSize);

    // All return DW_DLV_NOCOUNT when the operation cannot be written.
    Dwarf_Unsigned add(const dwarf_info::LocationOp& op);
    Dwarf_Unsigned addGen(Dwarf_Small atom, Dwarf_Unsigned operand1, Dwarf_Unsigned operand2);
    Dwarf_Unsigned addAddr(Dwarf_Unsigned address);
    void appendRaw(const unsigned char* bytes, std::size_t length);

    const std::vector<unsigned char>& bytes() const { return bytes_; }

private:
    Dwarf_Unsigned takeScratch();

    Dwarf_P_Expr scratch_ = nullptr;
    unsigned addressSize_;
    std::vector<unsigned char> bytes_;
};

// Appends the operation `atom` (0xe9) with register (ULEB), offset (SLEB)
// and sub-register (ULEB) operands. Returns the expression length so far.
Dwarf_Unsigned dwarf_add_expr_xbregx(ExpressionBuilder& expression, Dwarf_Small atom, Dwarf_Unsigned reg,
                                     Dwarf_Unsigned offset, Dwarf_Unsigned subRegister);

// A DW_AT_location whose value is `offset` into .debug_loc, as a section
// offset form (DW_FORM_data4 in 32-bit DWARF, which DWARF 2 readers take as a
// location-list pointer). DW_DLV_BADADDR on failure.
Dwarf_P_Attribute dwarf_add_AT_sec_offset(Dwarf_P_Debug producer, Dwarf_P_Die die, Dwarf_Half attribute,
                                          Dwarf_Unsigned offset, Dwarf_Error* error);

// Constant attributes for any attribute code. The producer's constant calls
// accept only the attribute codes they know (DW_AT_call_column, for one, is
// refused); for the others the value goes in the producer's LEB128 form.
Dwarf_P_Attribute addUnsignedConstant(Dwarf_P_Debug producer, Dwarf_P_Die die, Dwarf_Half attribute,
                                      Dwarf_Unsigned value);
Dwarf_P_Attribute addSignedConstant(Dwarf_P_Debug producer, Dwarf_P_Die die, Dwarf_Half attribute,
                                    Dwarf_Signed value);

// The producer sizes a section-offset value by the address size but labels
// it DW_FORM_data4; with 8-byte addresses the value takes 8 bytes, so its
// abbreviation must say DW_FORM_data8 (also a location-list pointer in
// DWARF 2). Rewrites the (DW_AT_location, DW_FORM_data4) and (DW_AT_ranges,
// DW_FORM_data4) pairs of a .debug_abbrev image; only the section-offset
// attribute produces them.
void fixLocationListForms(unsigned char* abbrev, std::size_t length, bool is64Bit);

}  // namespace dwarf_output
