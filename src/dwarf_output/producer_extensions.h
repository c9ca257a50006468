// Two producer operations that the installed libdwarf lacks, built on top of
// its producer interface:
//  - expressions that may hold operations dwarf_add_expr_gen refuses (those
//    of DWARF 4 and 5, the GNU extensions and the vendor operation 0xe9);
//  - section-offset attributes that point into the sections laid out by
//    hand (.debug_loc, .debug_ranges, .debug_frame).
#pragma once

#include <cstddef>
#include <cstdint>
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

// Section-offset attributes: a DW_AT_location into .debug_loc, a
// DW_AT_ranges into .debug_ranges, a DW_AT_MIPS_fde into .debug_frame. Each
// takes four bytes: DW_FORM_data4 for the list pointers, the form DWARF 2
// and 3 readers take for one in 32-bit DWARF, and DW_FORM_sec_offset for the
// FDE, which readers take for a frame pointer (a data4 FDE offset reads as
// a constant wider than its value needs).
// The producer has no such form for an unrelocated value: its data
// reference takes the address size, and 8 bytes read as a constant. So each
// attribute is reserved as a DW_FORM_udata of exactly four bytes whose value
// names the reservation; once the producer has laid the unit out,
// fillSectionOffsets (unit_sections.h) relabels the form and writes the
// offset over those four bytes.
class SectionOffsets {
public:
    // The values of four-byte ULEB128: 2^21 up to 2^28.
    static constexpr uint64_t firstPlaceholder = uint64_t{1} << 21;
    static constexpr uint64_t placeholderEnd = uint64_t{1} << 28;

    // The next reservation's value for `offset`; false when the offset does
    // not fit 32 bits or no value is left.
    bool reserve(uint64_t offset, uint64_t& placeholder);
    // The offset a placeholder stands for; false for a value that is none.
    bool offsetOf(uint64_t placeholder, uint32_t& offset) const;

private:
    std::vector<uint32_t> offsets_;
};

// The form a section-offset attribute ends up in; 0 for an attribute that
// is none.
Dwarf_Half sectionOffsetForm(Dwarf_Half attribute);

// Adds `attribute` to `die`, its value `offset` reserved in `offsets`.
// DW_DLV_BADADDR on failure: an offset beyond 32 bits, an attribute that
// sectionOffsetForm does not know.
Dwarf_P_Attribute dwarf_add_AT_sec_offset(SectionOffsets& offsets, Dwarf_P_Die die, Dwarf_Half attribute,
                                          Dwarf_Unsigned offset, Dwarf_Error* error);

// Constant attributes for any attribute code. The producer's constant calls
// accept only the attribute codes they know (DW_AT_call_column, for one, is
// refused); for the others the value goes in the producer's LEB128 form.
Dwarf_P_Attribute addUnsignedConstant(Dwarf_P_Debug producer, Dwarf_P_Die die, Dwarf_Half attribute,
                                      Dwarf_Unsigned value);
Dwarf_P_Attribute addSignedConstant(Dwarf_P_Debug producer, Dwarf_P_Die die, Dwarf_Half attribute,
                                    Dwarf_Signed value);

}  // namespace dwarf_output
