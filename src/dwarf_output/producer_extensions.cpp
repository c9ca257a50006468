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

bool SectionOffsets::reserve(uint64_t offset, uint64_t& placeholder) {
    if (offset > 0xFFFFFFFFu || offsets_.size() >= placeholderEnd - firstPlaceholder) return false;
    placeholder = firstPlaceholder + offsets_.size();
    offsets_.push_back(static_cast<uint32_t>(offset));
    return true;
}

bool SectionOffsets::offsetOf(uint64_t placeholder, uint32_t& offset) const {
    if (placeholder < firstPlaceholder || placeholder - firstPlaceholder >= offsets_.size()) return false;
    offset = offsets_[placeholder - firstPlaceholder];
    return true;
}

Dwarf_Half sectionOffsetForm(Dwarf_Half attribute) {
    switch (attribute) {
    case DW_AT_location:
    case DW_AT_ranges: return DW_FORM_data4;
    case DW_AT_MIPS_fde: return DW_FORM_sec_offset;
    default: return 0;
    }
}

Dwarf_P_Attribute dwarf_add_AT_sec_offset(SectionOffsets& offsets, Dwarf_P_Die die, Dwarf_Half attribute,
                                          Dwarf_Unsigned offset, Dwarf_Error* error) {
    uint64_t placeholder = 0;
    if (sectionOffsetForm(attribute) == 0 || !offsets.reserve(offset, placeholder))
        return reinterpret_cast<Dwarf_P_Attribute>(DW_DLV_BADADDR);
    return dwarf_add_AT_any_value_uleb(die, attribute, placeholder, error);
}

namespace {
bool refused(Dwarf_P_Attribute attribute) {
    return attribute == reinterpret_cast<Dwarf_P_Attribute>(DW_DLV_BADADDR);
}
}  // namespace

Dwarf_P_Attribute addUnsignedConstant(Dwarf_P_Debug producer, Dwarf_P_Die die, Dwarf_Half attribute,
                                      Dwarf_Unsigned value) {
    Dwarf_Error error = nullptr;
    Dwarf_P_Attribute added = dwarf_add_AT_unsigned_const(producer, die, attribute, value, &error);
    if (!refused(added)) return added;
    error = nullptr;
    return dwarf_add_AT_any_value_uleb(die, attribute, value, &error);
}

Dwarf_P_Attribute addSignedConstant(Dwarf_P_Debug producer, Dwarf_P_Die die, Dwarf_Half attribute,
                                    Dwarf_Signed value) {
    Dwarf_Error error = nullptr;
    Dwarf_P_Attribute added = dwarf_add_AT_signed_const(producer, die, attribute, value, &error);
    if (!refused(added)) return added;
    error = nullptr;
    return dwarf_add_AT_any_value_sleb(die, attribute, value, &error);
}

}  // namespace dwarf_output
