// Expressions that may hold operations the installed libdwarf producer's
// dwarf_add_expr_gen refuses (those of DWARF 4 and 5, the GNU extensions and
// the vendor operation 0xe9), built on top of its producer interface.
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

}  // namespace dwarf_output
