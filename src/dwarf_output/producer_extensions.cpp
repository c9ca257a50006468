#include "dwarf_output/producer_extensions.h"

#include <dwarf.h>

#include "dwarf_input/location_operations.h"
#include "dwarf_output/operation_encoding.h"

namespace dwarf_output {
namespace {

// Reads one ULEB128 at `pos`; false when it runs past `length`.
bool readUleb(const unsigned char* data, std::size_t length, std::size_t& pos, Dwarf_Unsigned& value) {
    value = 0;
    unsigned shift = 0;
    while (pos < length) {
        unsigned char byte = data[pos++];
        if (shift < 64) value |= static_cast<Dwarf_Unsigned>(byte & 0x7F) << shift;
        shift += 7;
        if (!(byte & 0x80)) return true;
    }
    return false;
}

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

Dwarf_P_Attribute dwarf_add_AT_sec_offset(Dwarf_P_Debug producer, Dwarf_P_Die die, Dwarf_Half attribute,
                                          Dwarf_Unsigned offset, Dwarf_Error* error) {
    // The data reference is the producer's only unrelocated section-offset
    // form; smaller constant forms would not read as list pointers.
    return dwarf_add_AT_dataref(producer, die, attribute, offset, 0, error);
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

void fixLocationListForms(unsigned char* abbrev, std::size_t length, bool is64Bit) {
    if (!is64Bit) return;
    std::size_t pos = 0;
    Dwarf_Unsigned value = 0;
    while (pos < length) {
        if (!readUleb(abbrev, length, pos, value)) return;  // abbreviation code
        if (value == 0) continue;                            // end of one unit's table
        if (!readUleb(abbrev, length, pos, value) || pos >= length) return;  // tag
        ++pos;                                                                 // children flag
        for (;;) {
            Dwarf_Unsigned name = 0;
            Dwarf_Unsigned form = 0;
            if (!readUleb(abbrev, length, pos, name)) return;
            std::size_t formPos = pos;
            if (!readUleb(abbrev, length, pos, form)) return;
            if (name == 0 && form == 0) break;
            if ((name == DW_AT_location || name == DW_AT_ranges) && form == DW_FORM_data4)
                abbrev[formPos] = DW_FORM_data8;
        }
    }
}

}  // namespace dwarf_output
