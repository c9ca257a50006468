/*
 * Turns the bytes of a location expression into LocationOp values. decodeLocationExpression reads
 * one atom at a time and decodeOperation consumes that atom's operands from the same cursor, so a
 * wrong operand size would shift everything read after it. Blocks go into the unit's UnitBytes and
 * are referred to by offset, and indexed addresses are resolved through AddressSection::find.
 * Without a UnitBytes the operands are still stepped over, but block offsets and indexed values
 * come out as 0.
 */
#include "dwarf_input/location_expression_decoder.h"

#include <algorithm>

#include <dwarf.h>

#include "dwarf_input/dwarf_exceptions.h"
#include "dwarf_input/dwarf_messages.h"

namespace dwarf_info {

namespace {

constexpr const char* expressionTruncated = "Location expression runs past its end.";

uint64_t signExtended(uint64_t value, unsigned size) {
    const unsigned bits = 8 * size;
    if (bits >= 64) return value;
    // Flipping the sign bit and subtracting it spreads it upwards: for size 1, 0xFE ^ 0x80 is
    // 0x7E, and minus 0x80 gives 0xFFFFFFFFFFFFFFFE, which is -2. `size` must be at least 1, and
    // `value` must have no bits above that size.
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return (value ^ sign) - sign;
}

// A block operand of `length` bytes: copied into the unit, as (length,
// offset); an empty one has offset 0.
uint64_t copiedBlock(LocationCursor& cursor, uint64_t length, UnitBytes* bytes) {
    // Taken before the test for null `bytes`, since the cursor has to pass the block either way
    // for the next atom to be found.
    const unsigned char* block = cursor.take(length);
    if (length == 0 || bytes == nullptr) return 0;
    return bytes->add(block, static_cast<std::size_t>(length)).offset;
}

// A DIE offset of DW_OP_implicit_pointer: DWARF 2 wrote it as an address.
unsigned referenceSize(const LocationUnit& unit) { return unit.version == 2 ? unit.addressSize : unit.offsetSize; }

LocationOp decodeOperation(uint8_t atom, LocationCursor& cursor, const LocationUnit& unit,
                           const AddressSection& addresses, UnitBytes* bytes) {
    LocationOp op;
    op.atom = atom;
    if (atom >= DW_OP_lit0 && atom <= DW_OP_lit31) {
        op.operand1 = atom - DW_OP_lit0;
        return op;
    }
    // The register number stays in the atom, here and for breg; a literal instead moves into
    // operand1, so DW_OP_lit5 yields 5.
    if (atom >= DW_OP_reg0 && atom <= DW_OP_reg31) return op;
    if (atom >= DW_OP_breg0 && atom <= DW_OP_breg31) {
        op.operand1 = cursor.sleb();
        return op;
    }
    switch (atom) {
    case DW_OP_addr:
        op.operand1 = cursor.fixed(unit.addressSize);
        break;
    case DW_OP_const1u:
    case DW_OP_pick:
    case DW_OP_deref_size:
    case DW_OP_xderef_size:
        op.operand1 = cursor.fixed(1);
        break;
    case DW_OP_const1s:
        op.operand1 = signExtended(cursor.fixed(1), 1);
        break;
    case DW_OP_const2u:
    case DW_OP_call2:
        op.operand1 = cursor.fixed(2);
        break;
    case DW_OP_const2s:
    case DW_OP_skip:
    case DW_OP_bra:
        op.operand1 = signExtended(cursor.fixed(2), 2);
        break;
    case DW_OP_const4u:
    case DW_OP_call4:
    case DW_OP_GNU_parameter_ref:
        op.operand1 = cursor.fixed(4);
        break;
    case DW_OP_const4s:
        op.operand1 = signExtended(cursor.fixed(4), 4);
        break;
    case DW_OP_const8u:
    case DW_OP_const8s:
        op.operand1 = cursor.fixed(8);
        break;
    case DW_OP_call_ref:
        op.operand1 = cursor.fixed(unit.offsetSize);
        break;
    case DW_OP_constu:
    case DW_OP_plus_uconst:
    case DW_OP_regx:
    case DW_OP_piece:
    case DW_OP_convert:
    case DW_OP_GNU_convert:
    case DW_OP_reinterpret:
    case DW_OP_GNU_reinterpret:
    case DW_OP_GNU_addr_index:
    case DW_OP_GNU_const_index:
        op.operand1 = cursor.uleb();
        break;
    case DW_OP_consts:
    case DW_OP_fbreg:
        op.operand1 = cursor.sleb();
        break;
    case DW_OP_bregx:
        op.operand1 = cursor.uleb();
        op.operand2 = cursor.sleb();
        break;
    case DW_OP_bit_piece:
    case DW_OP_regval_type:
    case DW_OP_GNU_regval_type:
        op.operand1 = cursor.uleb();
        op.operand2 = cursor.uleb();
        break;
    case DW_OP_deref_type:
    case DW_OP_GNU_deref_type:
    case DW_OP_xderef_type:
        op.operand1 = cursor.fixed(1);
        op.operand2 = cursor.uleb();
        break;
    case DW_OP_implicit_pointer:
    case DW_OP_GNU_implicit_pointer:
        op.operand1 = cursor.fixed(referenceSize(unit));
        op.operand2 = cursor.sleb();
        break;
    case DW_OP_entry_value:
    case DW_OP_GNU_entry_value:
    case DW_OP_implicit_value:
        // Both spellings of entry value leave here as the GNU atom, so users of the ops have one
        // to handle; DW_OP_implicit_value keeps its own.
        op.atom = atom == DW_OP_entry_value ? uint8_t{DW_OP_GNU_entry_value} : atom;
        op.operand1 = cursor.uleb();
        op.operand2 = copiedBlock(cursor, op.operand1, bytes);
        break;
    case DW_OP_const_type:
    case DW_OP_GNU_const_type:
        op.operand1 = cursor.uleb();
        op.operand2 = cursor.fixed(1);
        // The block's offset goes into subRegister because operand1 and operand2 already hold the
        // type's offset and the block's length.
        op.subRegister = copiedBlock(cursor, op.operand2, bytes);
        break;
    case DW_OP_addrx:
    case DW_OP_constx: {
        const uint64_t index = cursor.uleb();
        uint64_t value = 0;
        // The index is resolved here and the atom replaced, so the op reads like a plain
        // DW_OP_addr or DW_OP_constu. With null `bytes` the lookup is skipped, and an index that
        // names no address is not refused.
        if (bytes != nullptr && !addresses.find(index, value)) {
            refuseLocation("Location operation names no address of .debug_addr.");
        }
        op.atom = atom == DW_OP_addrx ? uint8_t{DW_OP_addr} : uint8_t{DW_OP_constu};
        op.operand1 = value;
        break;
    }
    case DW_OP_GNU_encoded_addr: {
        // Its value is read starting at the encoding byte, so that it
        // lacks its own last byte, as the model has always held it; the
        // encoding byte and the value's size are stepped over. Encoding 0
        // is the address size.
        cursor.require(1);
        const uint8_t encoding = *cursor.here();
        const unsigned size = encoding == 0 ? unit.addressSize : encoding;
        if (size != 1 && size != 2 && size != 4 && size != 8) refuseLocation("Encoded address of no known size.");
        // Requires the encoding byte and the value together. With encoding 4 and value bytes a, b,
        // c, d, the operand is read from 04, a, b, c, and take(1) then passes d.
        cursor.require(uint64_t{size} + 1);
        op.operand1 = cursor.fixed(size);
        cursor.take(1);
        break;
    }
    case DW_OP_deref:
    case DW_OP_dup:
    case DW_OP_drop:
    case DW_OP_over:
    case DW_OP_swap:
    case DW_OP_rot:
    case DW_OP_xderef:
    case DW_OP_abs:
    case DW_OP_and:
    case DW_OP_div:
    case DW_OP_minus:
    case DW_OP_mod:
    case DW_OP_mul:
    case DW_OP_neg:
    case DW_OP_not:
    case DW_OP_or:
    case DW_OP_plus:
    case DW_OP_shl:
    case DW_OP_shr:
    case DW_OP_shra:
    case DW_OP_xor:
    case DW_OP_eq:
    case DW_OP_ge:
    case DW_OP_gt:
    case DW_OP_le:
    case DW_OP_lt:
    case DW_OP_ne:
    case DW_OP_nop:
    case DW_OP_push_object_address:
    case DW_OP_form_tls_address:
    case DW_OP_call_frame_cfa:
    case DW_OP_stack_value:
    case DW_OP_GNU_push_tls_address:
    case DW_OP_GNU_uninit:
        break;
    case DW_OP_GNU_variable_value: {
        // Its DIE offset is held but not stepped over: the operations
        // after it are read from the offset's bytes, as they always were.
        // Bytes past the expression's end count as 0.
        const std::size_t available = std::min<std::size_t>(cursor.remaining(), unit.offsetSize);
        // A second cursor over the same bytes leaves the main one in place. With an offset size of
        // 4 and 2 bytes left, it reads just those 2.
        LocationCursor operand(cursor.here(), available, expressionTruncated);
        op.operand1 = operand.fixed(static_cast<unsigned>(available));
        break;
    }
    default:
        // The operand length of an unknown operation is unknown too, so the next atom could not be
        // found.
        refuseLocation("Location expression holds an operation of no known kind.");
    }
    return op;
}

}  // namespace

void refuseLocation(const char* why) { throw BadDwarf(std::string(messages::unhandled) + ": " + why); }

bool AddressSection::find(uint64_t index, uint64_t& address) const {
    const uint64_t size = unit_.addressSize;
    // Bounding the index by the section's size keeps index * size from overflowing.
    if (section_.data == nullptr || size == 0 || index > (section_.size / size)) return false;
    const uint64_t offset = unit_.addrBase + index * size;
    // A sum below addrBase has wrapped. With addrBase 8, 8-byte addresses and a 24-byte section,
    // index 1 is read at 16, while index 2 gives 24, where no byte is left, and returns false with
    // `address` untouched.
    if (offset < unit_.addrBase || offset > section_.size || section_.size - offset < size) return false;
    LocationCursor cursor(section_.data + offset, static_cast<std::size_t>(size), expressionTruncated);
    address = cursor.fixed(static_cast<unsigned>(size));
    return true;
}

void decodeLocationExpression(const unsigned char* expression, std::size_t length, const LocationUnit& unit,
                              const AddressSection& addresses, UnitBytes* bytes, std::vector<LocationOp>& ops) {
    LocationCursor cursor(expression, length, expressionTruncated);
    while (!cursor.atEnd()) {
        const uint8_t atom = cursor.u8();
        // Ops are appended: entries already in `ops` stay, and those decoded before a failure
        // remain there when it throws.
        ops.push_back(decodeOperation(atom, cursor, unit, addresses, bytes));
    }
}

}  // namespace dwarf_info
