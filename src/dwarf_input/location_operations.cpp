/*
 * Classifies DWARF location operations by opcode, first one at a time and then over whole
 * expressions. The single-operation functions extract a register, an offset or the register inside
 * an entry value's block, which the location rewriter uses to find where the finalizer keeps a
 * front-end register. The whole-expression functions share one test, computesFromConstants, and
 * two of them cut the expression into pieces the same way. Nothing here keeps state or changes its
 * input; withStackValues returns a new vector.
 */
#include "dwarf_input/location_operations.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"

namespace dwarf_info {

// Register 0 is a valid answer, so callers must test the optional and not the number: DW_OP_breg0
// gives 0, DW_OP_lit0 gives none.
std::optional<uint64_t> operationRegister(const LocationOp& op) {
    if (op.atom >= DW_OP_reg0 && op.atom <= DW_OP_reg31) return op.atom - DW_OP_reg0;
    if (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg31) return op.atom - DW_OP_breg0;
    if (op.atom == DW_OP_regx || op.atom == DW_OP_bregx) return op.operand1;
    return std::nullopt;
}

bool isBaseRegisterOperation(const LocationOp& op) {
    return (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg31) || op.atom == DW_OP_bregx;
}

// Ask isBaseRegisterOperation first: exactly the operations it accepts have an offset here.
uint64_t operationOffset(const LocationOp& op) {
    // libdwarf decodes a DW_OP_bregN offset as its first operand and a
    // DW_OP_bregx offset as its second.
    if (op.atom >= DW_OP_breg0 && op.atom <= DW_OP_breg31) return op.operand1;
    if (op.atom == DW_OP_bregx) return op.operand2;
    throw BadDwarf(messages::offsetFromInvalidOperation);
}

bool isEntryValue(const LocationOp& op) { return op.atom == DW_OP_entry_value || op.atom == DW_OP_GNU_entry_value; }

std::optional<uint64_t> entryValueRegister(const LocationOp& op, const UnitBytes& unitBytes) {
    // A zero length is turned away here because bytes[0] is read below without another check.
    if (!isEntryValue(op) || op.operand1 == 0) return std::nullopt;
    // The block operand: its length, then the offset of its bytes.
    const uint64_t length = op.operand1;
    const unsigned char* bytes = unitBytes.find(op.operand2, length);
    if (bytes == nullptr) return std::nullopt;
    if (length == 1 && bytes[0] >= DW_OP_reg0 && bytes[0] <= DW_OP_reg31) return bytes[0] - DW_OP_reg0;
    if (bytes[0] != DW_OP_regx) return std::nullopt;
    uint64_t reg = 0;
    unsigned shift = 0;
    // Decodes the ULEB128 operand, seven bits per byte, lowest first: after DW_OP_regx, 0xAC 0x02
    // gives 0x2C | (2 << 7) = 300. The shift bound keeps an overlong number from shifting by 64 or
    // more, which is undefined. A number still unfinished when the loop ends gives none.
    for (uint64_t i = 1; i < length && shift < 64; ++i, shift += 7) {
        reg |= static_cast<uint64_t>(bytes[i] & 0x7f) << shift;
        // The register's last byte must end the expression.
        if ((bytes[i] & 0x80) == 0) return i + 1 == length ? std::optional<uint64_t>(reg) : std::nullopt;
    }
    return std::nullopt;
}

bool namesDie(const LocationOp& op) {
    switch (op.atom) {
    case DW_OP_convert:
    case DW_OP_reinterpret:
    case DW_OP_GNU_convert:
    case DW_OP_GNU_reinterpret:
        return op.operand1 != 0;
    case DW_OP_call2:
    case DW_OP_call4:
    case DW_OP_call_ref:
    case DW_OP_implicit_pointer:
    case DW_OP_GNU_implicit_pointer:
    case DW_OP_const_type:
    case DW_OP_GNU_const_type:
    case DW_OP_regval_type:
    case DW_OP_GNU_regval_type:
    case DW_OP_deref_type:
    case DW_OP_GNU_deref_type:
    case DW_OP_xderef_type:
    case DW_OP_GNU_parameter_ref:
    case DW_OP_GNU_variable_value:
        return true;
    default:
        return false;
    }
}

bool isConversion(const LocationOp& op) { return op.atom == DW_OP_convert || op.atom == DW_OP_GNU_convert; }

namespace {

// Operations that read nothing but the stack and their own operands.
bool computesFromConstants(uint8_t atom) {
    if (atom >= DW_OP_lit0 && atom <= DW_OP_lit31) return true;
    if (atom >= DW_OP_const1u && atom <= DW_OP_consts) return true;    // const1u ... consts
    if (atom >= DW_OP_dup && atom <= DW_OP_rot) return true;          // dup, drop, over, pick, swap, rot
    if (atom >= DW_OP_abs && atom <= DW_OP_skip) return true;         // arithmetic, logic, comparisons, bra, skip
    return atom == DW_OP_nop;
}

}  // namespace

bool isConstantValued(LocationOps ops) {
    if (ops.empty()) return false;
    bool anyValue = false;
    std::size_t pieceStart = 0;
    // Runs one past the last operation so that the final piece, which no piece operation need
    // close, is checked too; the size test comes first and guards ops[i].
    for (std::size_t i = 0; i <= ops.size(); ++i) {
        const bool ends = i == ops.size() || ops[i].atom == DW_OP_piece || ops[i].atom == DW_OP_bit_piece;
        if (!ends) continue;
        const std::size_t length = i - pieceStart;
        if (length == 1 && ops[pieceStart].atom == DW_OP_implicit_value) {
            anyValue = true;
        } else if (length > 0) {
            // A lone DW_OP_stack_value has no computation before it to supply a value, so a piece
            // needs at least two operations.
            if (ops[i - 1].atom != DW_OP_stack_value || length < 2) return false;
            for (std::size_t k = pieceStart; k + 1 < i; ++k) {
                if (!computesFromConstants(ops[k].atom)) return false;
            }
            anyValue = true;
        }
        pieceStart = i + 1;
    }
    // Pieces that are all empty describe no value, so a lone DW_OP_piece gives false.
    return anyValue;
}

bool namesNothingOfTheFrontEnd(LocationOps ops) {
    return std::all_of(ops.begin(), ops.end(), [](const LocationOp& op) {
        switch (op.atom) {
        case DW_OP_deref:
        case DW_OP_deref_size:
        case DW_OP_xderef:
        case DW_OP_xderef_size:
        case DW_OP_push_object_address:
        case DW_OP_stack_value:
        case DW_OP_implicit_value:
        case DW_OP_piece:
        case DW_OP_bit_piece:
            return true;
        default:
            return computesFromConstants(op.atom);
        }
    });
}

std::optional<std::vector<LocationOp>> withStackValues(LocationOps ops) {
    // Most descriptions name a register or an address first: nothing to do.
    if (ops.empty() || !computesFromConstants(ops.front().atom)) {
        const auto pieceOfConstants = [](const LocationOp& a, const LocationOp& b) {
            return (a.atom == DW_OP_piece || a.atom == DW_OP_bit_piece) && computesFromConstants(b.atom);
        };
        if (std::adjacent_find(ops.begin(), ops.end(), pieceOfConstants) == ops.end()) return std::nullopt;
    }
    std::vector<LocationOp> completed;
    bool changed = false;
    std::size_t pieceStart = 0;
    for (std::size_t i = 0; i <= ops.size(); ++i) {
        const bool ends = i == ops.size() || ops[i].atom == DW_OP_piece || ops[i].atom == DW_OP_bit_piece;
        if (!ends) continue;
        // all_of is true for an empty range, so without the first test an empty piece would gain a
        // DW_OP_stack_value. A piece that already ends in one fails the test and is copied
        // unchanged.
        const bool fromConstants =
            i > pieceStart && std::all_of(ops.begin() + static_cast<std::ptrdiff_t>(pieceStart),
                                          ops.begin() + static_cast<std::ptrdiff_t>(i),
                                          [](const LocationOp& op) { return computesFromConstants(op.atom); });
        completed.insert(completed.end(), ops.begin() + static_cast<std::ptrdiff_t>(pieceStart),
                         ops.begin() + static_cast<std::ptrdiff_t>(i));
        if (fromConstants) {
            LocationOp value;
            value.atom = DW_OP_stack_value;
            completed.push_back(value);
            changed = true;
        }
        // The piece operation follows the inserted one: consts 0, piece 4, reg3, piece 4 becomes
        // consts 0, stack_value, piece 4, reg3, piece 4.
        if (i < ops.size()) completed.push_back(ops[i]);
        pieceStart = i + 1;
    }
    if (!changed) return std::nullopt;
    return completed;
}

}  // namespace dwarf_info
