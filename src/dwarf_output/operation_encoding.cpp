/*
 * Turns one decoded location operation back into its DWARF bytes, driven by a table that gives the
 * operand kinds of each known opcode. The table is expanded once, on first use, into a list of
 * forms and a 256-entry lookup by opcode, which every later call shares read-only. appendOperation
 * looks up the form and hands it to encodeOperation, which writes the opcode and then walks the
 * operand slots, taking each value from the matching field of the operation. On failure the output
 * is cut back to its old length, so callers never see half an operation.
 */
#include "dwarf_output/operation_encoding.h"

#include <cstddef>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "dwarf_input/location_operations.h"

namespace dwarf_output {
namespace {

using O = Operand;

// One row per opcode range [first, last] with the same operands (DWARF 5
// section 7.7.1 and the GNU extensions as the consumer decodes them).
struct FormRange {
    uint8_t first;
    uint8_t last;
    bool byProducer;
    // Slots a row doesn't fill are value-initialised to Operand::none, which writes nothing; an
    // operation without operands can therefore be given as {}.
    std::array<Operand, 3> operands;
};

// Readable values for the byProducer column of the rows below.
constexpr bool producer = true;
constexpr bool table = false;

// Rows must stay in ascending opcode order without overlaps, because the list of forms is built in
// row order. An opcode covered twice would be listed twice, and lookup would return the later row.
constexpr FormRange formRanges[] = {
    {DW_OP_addr, DW_OP_addr, producer, {O::address}},
    {DW_OP_deref, DW_OP_deref, producer, {}},
    {DW_OP_const1u, DW_OP_const1u, producer, {O::unsigned1}},
    {DW_OP_const1s, DW_OP_const1s, producer, {O::signed1}},
    {DW_OP_const2u, DW_OP_const2u, producer, {O::unsigned2}},
    {DW_OP_const2s, DW_OP_const2s, producer, {O::signed2}},
    {DW_OP_const4u, DW_OP_const4u, producer, {O::unsigned4}},
    {DW_OP_const4s, DW_OP_const4s, producer, {O::signed4}},
    {DW_OP_const8u, DW_OP_const8u, producer, {O::unsigned8}},
    {DW_OP_const8s, DW_OP_const8s, producer, {O::signed8}},
    {DW_OP_constu, DW_OP_constu, producer, {O::uleb}},
    {DW_OP_consts, DW_OP_consts, producer, {O::sleb}},
    {DW_OP_dup, DW_OP_over, producer, {}},
    {DW_OP_pick, DW_OP_pick, producer, {O::unsigned1}},
    {DW_OP_swap, DW_OP_plus, producer, {}},
    {DW_OP_plus_uconst, DW_OP_plus_uconst, producer, {O::uleb}},
    {DW_OP_shl, DW_OP_xor, producer, {}},
    {DW_OP_bra, DW_OP_bra, producer, {O::signed2}},
    {DW_OP_eq, DW_OP_ne, producer, {}},
    {DW_OP_skip, DW_OP_skip, producer, {O::signed2}},
    {DW_OP_lit0, DW_OP_reg31, producer, {}},
    {DW_OP_breg0, DW_OP_breg31, producer, {O::sleb}},
    {DW_OP_regx, DW_OP_regx, producer, {O::uleb}},
    {DW_OP_fbreg, DW_OP_fbreg, producer, {O::sleb}},
    {DW_OP_bregx, DW_OP_bregx, producer, {O::uleb, O::sleb}},
    {DW_OP_piece, DW_OP_piece, producer, {O::uleb}},
    {DW_OP_deref_size, DW_OP_xderef_size, producer, {O::unsigned1}},
    {DW_OP_nop, DW_OP_push_object_address, producer, {}},
    {DW_OP_call2, DW_OP_call2, producer, {O::unsigned2}},
    {DW_OP_call4, DW_OP_call4, producer, {O::unsigned4}},
    // The producer writes DW_OP_call_ref's offset in 4 bytes, as libdwarf
    // reads it back.
    {DW_OP_call_ref, DW_OP_call_ref, producer, {O::unsigned4}},
    {DW_OP_form_tls_address, DW_OP_call_frame_cfa, producer, {}},
    {DW_OP_bit_piece, DW_OP_bit_piece, producer, {O::uleb, O::uleb}},
    // DWARF 4 and 5: the producer predates them.
    {DW_OP_implicit_value, DW_OP_implicit_value, table, {O::block}},
    {DW_OP_stack_value, DW_OP_stack_value, table, {}},
    {DW_OP_implicit_pointer, DW_OP_implicit_pointer, table, {O::referenceAddress, O::sleb}},
    {DW_OP_addrx, DW_OP_constx, table, {O::uleb}},
    {DW_OP_entry_value, DW_OP_entry_value, table, {O::block}},
    {DW_OP_const_type, DW_OP_const_type, table, {O::uleb, O::shortBlock}},
    {DW_OP_regval_type, DW_OP_regval_type, table, {O::uleb, O::uleb}},
    {DW_OP_deref_type, DW_OP_xderef_type, table, {O::unsigned1, O::uleb}},
    {DW_OP_convert, DW_OP_reinterpret, table, {O::uleb}},
    // GNU extensions, and the finalized code's register operation.
    {DW_OP_GNU_push_tls_address, DW_OP_GNU_push_tls_address, table, {}},
    {dwarf_info::vendorRegisterOperation, dwarf_info::vendorRegisterOperation, table, {O::uleb, O::sleb, O::uleb}},
    {DW_OP_GNU_uninit, DW_OP_GNU_uninit, table, {}},
    {DW_OP_GNU_encoded_addr, DW_OP_GNU_encoded_addr, table, {O::encodedAddress}},
    {DW_OP_GNU_implicit_pointer, DW_OP_GNU_implicit_pointer, table, {O::referenceAddress, O::sleb}},
    {DW_OP_GNU_entry_value, DW_OP_GNU_entry_value, table, {O::block}},
    {DW_OP_GNU_const_type, DW_OP_GNU_const_type, table, {O::uleb, O::shortBlock}},
    {DW_OP_GNU_regval_type, DW_OP_GNU_regval_type, table, {O::uleb, O::uleb}},
    {DW_OP_GNU_deref_type, DW_OP_GNU_deref_type, table, {O::unsigned1, O::uleb}},
    {DW_OP_GNU_convert, DW_OP_GNU_convert, table, {O::uleb}},
    {DW_OP_GNU_reinterpret, DW_OP_GNU_reinterpret, table, {O::uleb}},
    {DW_OP_GNU_parameter_ref, DW_OP_GNU_parameter_ref, table, {O::unsigned4}},
    {DW_OP_GNU_addr_index, DW_OP_GNU_const_index, table, {O::uleb}},
    {DW_OP_GNU_variable_value, DW_OP_GNU_variable_value, table, {O::referenceAddress}},
};

struct FormIndex {
    // Not changed once built, so pointers to its elements stay valid.
    std::vector<OperationForm> forms;           // opcode order
    std::array<int16_t, 256> positionOf{};      // -1: unknown
};

const FormIndex& formIndex() {
    // Built on the first call; the language makes that initialisation happen once even when
    // several threads arrive together.
    static const FormIndex index = [] {
        FormIndex built;
        // Zero is a valid position, that of the first form, so unknown opcodes need a distinct
        // mark.
        built.positionOf.fill(-1);
        for (const FormRange& range : formRanges) {
            // The counter is wider than the uint8_t bounds: an 8-bit one would wrap to 0 after
            // 255, and a row ending there would never finish. The row DW_OP_breg0 to DW_OP_breg31
            // yields 32 forms with the same operands.
            for (unsigned atom = range.first; atom <= range.last; ++atom) {
                built.positionOf[atom] = static_cast<int16_t>(built.forms.size());
                built.forms.push_back({static_cast<uint8_t>(atom), range.byProducer, range.operands});
            }
        }
        return built;
    }();
    return index;
}

// Slots past the third give 0, which keeps a read of slot + 1 defined even from the last slot.
uint64_t field(const dwarf_info::LocationOp& op, std::size_t slot) {
    switch (slot) {
    case 0:
        return op.operand1;
    case 1:
        return op.operand2;
    case 2:
        return op.subRegister;
    default:
        return 0;
    }
}

bool appendBlock(std::vector<unsigned char>& out, uint64_t length, uint64_t offset,
                 const dwarf_info::UnitBytes& bytes) {
    // An empty block succeeds before its offset is looked at, so an operation with length 0 is
    // writable whatever offset it carries.
    if (length == 0) return true;
    const unsigned char* data = bytes.find(offset, length);
    if (data == nullptr) return false;
    out.insert(out.end(), data, data + length);
    return true;
}

}  // namespace

// The pointer refers into the shared index and stays valid for the rest of the program; callers
// must not free it.
const OperationForm* operationForm(uint8_t atom) {
    const FormIndex& index = formIndex();
    const int16_t position = index.positionOf[atom];
    return position < 0 ? nullptr : &index.forms[static_cast<std::size_t>(position)];
}

const std::vector<OperationForm>& operationForms() { return formIndex().forms; }

bool encodeOperation(const OperationForm& form, const dwarf_info::LocationOp& op, unsigned addressSize,
                     const dwarf_info::UnitBytes& blocks, std::vector<unsigned char>& out) {
    // Written in place; a refused operation takes its bytes back.
    const std::size_t start = out.size();
    // Here `bytes` is the output being written; the unit's bytes that blocks are copied from are
    // `blocks`.
    std::vector<unsigned char>& bytes = out;
    // The opcode comes from the form, not from `op`, so the caller must pass the form that belongs
    // to op.atom.
    bytes.push_back(form.atom);
    // Also drops the opcode and any operands already written: for DW_OP_const_type with an
    // unavailable block, that is the opcode, the type and the length byte.
    const auto refuse = [&] {
        out.resize(start);
        return false;
    };
    for (std::size_t slot = 0; slot < form.operands.size(); ++slot) {
        const uint64_t value = field(op, slot);
        switch (form.operands[slot]) {
        case O::none:
            break;
        case O::unsigned1:
        case O::signed1:
            // Signed and unsigned constants share a case because only the low bytes are kept: -2,
            // held as 0xFFFFFFFFFFFFFFFE, becomes the single byte 0xFE.
            common::appendLittleEndian(bytes, value, 1);
            break;
        case O::unsigned2:
        case O::signed2:
            common::appendLittleEndian(bytes, value, 2);
            break;
        case O::unsigned4:
        case O::signed4:
            common::appendLittleEndian(bytes, value, 4);
            break;
        case O::unsigned8:
        case O::signed8:
            common::appendLittleEndian(bytes, value, 8);
            break;
        case O::uleb:
            common::appendUleb128(bytes, value);
            break;
        case O::sleb:
            // The cast restores the sign that the unsigned field hides. An offset of -16 is then
            // encoded as the one byte 0x70 instead of as a huge positive number.
            common::appendSleb128(bytes, static_cast<int64_t>(value));
            break;
        case O::address:
            common::appendLittleEndian(bytes, value, addressSize);
            break;
        case O::referenceAddress:
            common::appendLittleEndian(bytes, value, addressSize);
            break;
        case O::block:
            common::appendUleb128(bytes, value);
            // The length is in this slot and the offset in the next. DW_OP_implicit_value with
            // operand1 = 4 and operand2 = 0x120 gives the opcode, the length byte 4 and the four
            // bytes found at offset 0x120.
            if (!appendBlock(bytes, value, field(op, slot + 1), blocks)) return refuse();
            // The next slot was used up as the offset; the loop must not treat it as an operand of
            // its own.
            ++slot;
            break;
        case O::shortBlock:
            // Checked before writing, since one byte can't hold more: a length of 256 would be
            // stored as 0 and its bytes read as further operations.
            if (value > 0xFF) return refuse();
            common::appendLittleEndian(bytes, value, 1);
            if (!appendBlock(bytes, value, field(op, slot + 1), blocks)) return refuse();
            ++slot;
            break;
        // The opcode has a form, so operationForm finds it, yet encoding it always fails.
        case O::encodedAddress:
            return refuse();
        }
    }
    return true;
}

bool appendOperation(const dwarf_info::LocationOp& op, unsigned addressSize, const dwarf_info::UnitBytes& bytes,
                     std::vector<unsigned char>& out) {
    const OperationForm* form = operationForm(op.atom);
    // An unknown opcode stops at the null test, before anything is appended.
    return form != nullptr && encodeOperation(*form, op, addressSize, bytes, out);
}

}  // namespace dwarf_output
