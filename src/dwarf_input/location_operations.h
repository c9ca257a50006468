// What the location rewrite reads from a single location operation.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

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

// The register of an entry value whose expression (in `bytes`, its unit's)
// is one register operation (DW_OP_reg0..31 or DW_OP_regx), as clang writes
// them; none for any other expression, and for one not in `bytes`.
std::optional<uint64_t> entryValueRegister(const LocationOp& op, const UnitBytes& bytes);

// An operation with an operand that is the offset of a DIE of the unit or
// the file it was read from (the typed operations' base types,
// DW_OP_call2/4, DW_OP_call_ref, the implicit pointers, the GNU parameter
// and variable references). DW_OP_convert and DW_OP_reinterpret with
// operand 0, the generic type, name none.
bool namesDie(const LocationOp& op);

// DW_OP_convert and DW_OP_GNU_convert: the value on the stack becomes one of
// the base type that operand 1 names (0: the generic type).
bool isConversion(const LocationOp& op);

// Whether an expression gives a value that no register, memory or address
// holds: each of its pieces (DW_OP_piece, DW_OP_bit_piece) is empty, a
// DW_OP_implicit_value, or a computation from constants alone (literals,
// constants, stack and arithmetic operations, comparisons and branches)
// that ends with DW_OP_stack_value. Such a value is the same in native
// code. A computation without DW_OP_stack_value is an address, which it is
// not.
bool isConstantValued(LocationOps ops);

// Whether an expression that no rewrite translates means in native code
// what it meant in the front end's: it reads nothing but the stack, its own
// operands and the object it describes (DW_OP_push_object_address, then
// memory at what it computes), and may end in a value of its own
// (DW_OP_stack_value, DW_OP_implicit_value, pieces). A register, the frame
// base or the CFA, an address, a thread-local offset, an entry value or a
// DIE of the input it may not name. An empty expression names nothing.
bool namesNothingOfTheFrontEnd(LocationOps ops);

// DWARF 2 and 3 have no DW_OP_stack_value, and clang writes a constant
// value there as the bare computation (DW_OP_consts 0), which those
// versions would read as an address. The same expression with
// DW_OP_stack_value after each piece's computation from constants alone,
// as later versions say it; none when there is no such piece.
std::optional<std::vector<LocationOp>> withStackValues(LocationOps ops);

}  // namespace dwarf_info
