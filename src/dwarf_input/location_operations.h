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

}  // namespace dwarf_info
