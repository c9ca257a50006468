// Operand encodings of the location operations of DWARF 2 to 5, the GNU
// extensions and the vendor operation 0xe9, for writing an expression
// operation by operation.
//
//   if (!appendOperation(op, 8, unit.bytes, out)) ...   // unknown, or not writable
//
// An operation's operands are read from a LocationOp as libdwarf's consumer
// decodes them: the first operand from operand1, the second from operand2,
// the third from subRegister. A block operand takes two of these: its length
// from its own field and the offset of its bytes in the unit's bytes from
// the next one; so DW_OP_implicit_value and the entry-value operations hold
// (length, offset) in (operand1, operand2), and DW_OP_const_type holds
// (type, length, offset) in (operand1, operand2, subRegister).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_output {

enum class Operand : uint8_t {
    none,
    // Fixed-size constants; a signed one is written as the low bytes of its
    // two's complement, as the consumer sign-extends it on reading.
    unsigned1,
    unsigned2,
    unsigned4,
    unsigned8,
    signed1,
    signed2,
    signed4,
    signed8,
    uleb,
    sleb,
    address,           // of the output's address size
    // A .debug_info offset the size of a DW_FORM_ref_addr: in the DWARF 2
    // units written here that is the address size, as readers take it.
    referenceAddress,
    block,             // ULEB length, then the bytes
    shortBlock,        // one-byte length, then the bytes
    // An encoding byte, then an address so encoded. The consumer decodes
    // the address from the wrong position and loses its last byte, so what
    // it gives cannot be written back: such an operation is refused.
    encodedAddress,
};

struct OperationForm {
    uint8_t atom = 0;
    // The libdwarf producer encodes the operation too (dwarf_add_expr_gen,
    // dwarf_add_expr_addr_b), as the merged files have always had it; tests
    // hold the two encodings equal.
    bool byProducer = false;
    std::array<Operand, 3> operands{};
};

// The form of `atom`, or null for an operation this writer does not know.
const OperationForm* operationForm(uint8_t atom);

// Every known form, in opcode order.
const std::vector<OperationForm>& operationForms();

// Appends the operation `op` in `form` (atom, then operands) to `out`, its
// block operands taken from `bytes`. False, with `out` unchanged, when an
// operand cannot be written: a block whose bytes `bytes` does not hold, a
// short block longer than 255 bytes, an encoded address.
//
// Operands that are DIE offsets (DW_OP_call2, DW_OP_implicit_pointer, the
// typed operations, ...) are written as read, naming the DIEs by their
// offsets in the input file; the location writer leaves out the entries that
// hold them (dwarf_info::namesDie).
bool encodeOperation(const OperationForm& form, const dwarf_info::LocationOp& op, unsigned addressSize,
                     const dwarf_info::UnitBytes& bytes, std::vector<unsigned char>& out);

// Appends `op` in its form; false, with `out` unchanged, for an operation
// this writer does not know or cannot write.
bool appendOperation(const dwarf_info::LocationOp& op, unsigned addressSize, const dwarf_info::UnitBytes& bytes,
                     std::vector<unsigned char>& out);

}  // namespace dwarf_output
