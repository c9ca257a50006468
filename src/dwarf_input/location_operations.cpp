#include "dwarf_input/location_operations.h"

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"

namespace dwarf_info {

std::optional<uint64_t> operationRegister(const LocationOp& op) {
    if (op.atom >= DW_OP_reg0 && op.atom <= DW_OP_reg31) return op.atom - DW_OP_reg0;
    if (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg31) return op.atom - DW_OP_breg0;
    if (op.atom == DW_OP_regx || op.atom == DW_OP_bregx) return op.operand1;
    return std::nullopt;
}

bool isBaseRegisterOperation(const LocationOp& op) {
    return (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg31) || op.atom == DW_OP_bregx;
}

uint64_t operationOffset(const LocationOp& op) {
    // libdwarf decodes a DW_OP_bregN offset as its first operand and a
    // DW_OP_bregx offset as its second.
    if (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg31) return op.operand1;
    if (op.atom == DW_OP_bregx) return op.operand2;
    throw BadDwarf(messages::offsetFromInvalidOperation);
}

}  // namespace dwarf_info
