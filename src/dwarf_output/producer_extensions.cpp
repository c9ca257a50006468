#include "dwarf_output/producer_extensions.h"

#include <dwarf.h>

#include "dwarf_input/location_operations.h"
#include "dwarf_output/operation_encoding.h"

namespace dwarf_output {
namespace {

constexpr Dwarf_Unsigned notWritten = static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT);

}  // namespace

ExpressionBuilder::ExpressionBuilder(Dwarf_P_Debug producer, unsigned addressSize) : addressSize_(addressSize) {
    Dwarf_Error error = nullptr;
    // The producer owns its expressions and frees them when it is finished.
    scratch_ = dwarf_new_expr(producer, &error);
}

Dwarf_Unsigned ExpressionBuilder::add(const dwarf_info::LocationOp& op) {
    if (scratch_ == nullptr) return notWritten;
    const OperationForm* form = operationForm(op.atom);
    if (form == nullptr) return notWritten;
    if (form->byProducer) return op.atom == DW_OP_addr ? addAddr(op.operand1) : addGen(op.atom, op.operand1, op.operand2);
    // The table, not a refusal by the producer, says which operations are
    // encoded here, so the bytes of every operation have one fixed source.
    if (!encodeOperation(*form, op, addressSize_, bytes_)) return notWritten;
    return bytes_.size();
}

Dwarf_Unsigned ExpressionBuilder::takeScratch() {
    Dwarf_Error error = nullptr;
    Dwarf_Unsigned length = 0;
    Dwarf_Addr block = dwarf_expr_into_block(scratch_, &length, &error);
    if (block == DW_DLV_BADADDR) return notWritten;
    appendRaw(reinterpret_cast<const unsigned char*>(block), length);
    dwarf_expr_reset(scratch_, &error);
    return bytes_.size();
}

Dwarf_Unsigned ExpressionBuilder::addGen(Dwarf_Small atom, Dwarf_Unsigned operand1, Dwarf_Unsigned operand2) {
    Dwarf_Error error = nullptr;
    if (scratch_ == nullptr ||
        dwarf_add_expr_gen(scratch_, atom, operand1, operand2, &error) == notWritten)
        return notWritten;
    return takeScratch();
}

Dwarf_Unsigned ExpressionBuilder::addAddr(Dwarf_Unsigned address) {
    Dwarf_Error error = nullptr;
    if (scratch_ == nullptr ||
        dwarf_add_expr_addr_b(scratch_, address, 0, &error) == notWritten)
        return notWritten;
    return takeScratch();
}

void ExpressionBuilder::appendRaw(const unsigned char* bytes, std::size_t length) {
    if (length != 0) bytes_.insert(bytes_.end(), bytes, bytes + length);
}

Dwarf_Unsigned dwarf_add_expr_xbregx(ExpressionBuilder& expression, Dwarf_Small atom, Dwarf_Unsigned reg,
                                     Dwarf_Unsigned offset, Dwarf_Unsigned subRegister) {
    // The register and the sub-register are unsigned numbers. The offset is
    // signed, as DW_OP_bregx's is: the operation extends bregx with a
    // sub-register. Its tag bits sit below bit 63, so the value reads the
    // same either way.
    OperationForm form = *operationForm(dwarf_info::vendorRegisterOperation);
    form.atom = atom;
    dwarf_info::LocationOp op;
    op.atom = atom;
    op.operand1 = reg;
    op.operand2 = offset;
    op.subRegister = subRegister;
    std::vector<unsigned char> operation;
    encodeOperation(form, op, 0, operation);  // no block operand: cannot fail
    expression.appendRaw(operation.data(), operation.size());
    return expression.bytes().size();
}

}  // namespace dwarf_output
