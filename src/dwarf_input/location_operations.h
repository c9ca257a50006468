// What the location rewrite reads from a single location operation.
#pragma once

#include <cstdint>
#include <optional>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

// Vendor operation with three operands: register, offset word and
// sub-register (the last one in LocationOp::subRegister).
constexpr uint8_t vendorRegisterOperation = 0xe9;

// DW_OP_reg0..31, DW_OP_breg0..31, DW_OP_regx and DW_OP_bregx name a
// register; every other operation none.
std::optional<uint64_t> operationRegister(const LocationOp& op);

// DW_OP_breg0..31 and DW_OP_bregx: the value lies at an offset from a
// register's contents rather than in the register.
bool isBaseRegisterOperation(const LocationOp& op);

// The offset of a base-register operation; any other operation throws
// BadDwarf "Trying to get offset from invalid operation".
uint64_t operationOffset(const LocationOp& op);

// DW_OP_entry_value and DW_OP_GNU_entry_value: the value an expression of
// their own (a block operand) had when the function was entered.
bool isEntryValue(const LocationOp& op);

// The register of an entry value whose expression is one register
// operation (DW_OP_reg0..31 or DW_OP_regx), as clang writes them; none for
// any other expression.
std::optional<uint64_t> entryValueRegister(const LocationOp& op);

// An operation with an operand that is the offset of a DIE of the unit or
// the file it was read from (the typed operations' base types,
// DW_OP_call2/4, DW_OP_call_ref, the implicit pointers, the GNU parameter
// and variable references). DW_OP_convert and DW_OP_reinterpret with
// operand 0, the generic type, name none.
bool namesDie(const LocationOp& op);

}  // namespace dwarf_info
