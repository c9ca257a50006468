/*
 * Translates one variable's location interval into DWARF operations that name finalizer registers
 * or tagged 64-bit addresses. Each builder handles one shape of location and appends to `out`,
 * leaving what is already there. The inputs are the interval's register assignments, its original
 * operations looked up in the OperationStore, or both. A builder checks everything it needs before
 * its first append, so an interval that lacks a part adds nothing rather than half an expression.
 */
#include "rewrite/location_builders.h"

#include <optional>

#include <dwarf.h>

#include "dwarf_input/location_operations.h"

namespace dwarf_info {

namespace {

constexpr uint64_t low48Mask = 0x0000FFFFFFFFFFFFull;
// The sampler and segment tags use only bits 56 and up, which leaves bits 48..55 free for a
// segment number above the 48-bit address. memoryTag fills bits 48..55 as well, so no segment
// number fits beside it.
constexpr uint64_t samplerTag = 0x0100000000000000ull;
constexpr uint64_t segmentOffsetTag = 0x0200000000000000ull;
constexpr uint64_t segmentAddressTag = 0x0400000000000000ull;
constexpr uint64_t memoryTag = 0x09FF000000000000ull;

// Finalizer registers from 10000 up are segment registers, numbered from
// there in bits 48..55 of a tagged address.
constexpr uint64_t firstSegmentRegister = 10000;
// DWARF register numbers of the "T" and "S" finalizer variables.
constexpr uint64_t firstTRegister = 74744;
constexpr uint64_t firstSRegister = 73728;

LocationOp op(uint8_t atom, uint64_t operand1 = 0, uint64_t operand2 = 0) {
    LocationOp result;
    result.atom = atom;
    result.operand1 = operand1;
    result.operand2 = operand2;
    return result;
}

// Only the unsigned constant forms count. A segment given as DW_OP_lit0, say, yields no segment
// number, and the builders that need one then append nothing.
bool isConstant(uint8_t atom) {
    return atom == DW_OP_const1u || atom == DW_OP_const2u || atom == DW_OP_const4u || atom == DW_OP_const8u ||
           atom == DW_OP_constu;
}

// The segment number of a segment entry: a constant, or a register of the
// given finalizer range [first, first + count).
std::optional<uint64_t> segmentNumber(const LocationInterval& interval, const OperationStore& operations,
                                      uint64_t firstRegister, uint64_t count) {
    if (!interval.segmentLocation) return std::nullopt;
    const LocationOps ops = operations.find(interval.segmentLocation->ops);
    if (ops.empty()) return std::nullopt;
    const LocationOp& first = ops.front();
    if (isConstant(first.atom)) return first.operand1;
    // The subtraction is unsigned, so a register below the range wraps to a huge value and fails
    // the same test as one past its end. With firstTRegister, 74746 gives segment 2 and 74743
    // gives none.
    if (first.atom == DW_OP_regx && first.operand1 - firstRegister < count) return first.operand1 - firstRegister;
    return std::nullopt;
}

// The operations of the interval's location, none without one.
LocationOps locationOps(const LocationInterval& interval, const OperationStore& operations) {
    return interval.location ? operations.find(interval.location->ops) : LocationOps();
}

// The location's leading DW_OP_addr, if it has one.
const LocationOp* leadingAddress(const LocationInterval& interval, const OperationStore& operations) {
    // The returned pointer is used after `ops` is gone, so it relies on LocationOps being a view
    // of operations that the store holds, and on the store staying unchanged meanwhile.
    const LocationOps ops = locationOps(interval, operations);
    if (ops.empty()) return nullptr;
    const LocationOp& first = ops.front();
    return first.atom == DW_OP_addr ? &first : nullptr;
}

}  // namespace

void buildRegisterLocation(const LocationInterval& interval, const OperationStore& operations, Operations& out) {
    const auto& reg = interval.locationRegister;
    const LocationOps ops = locationOps(interval, operations);
    if (ops.empty() || !reg) return;
    const LocationOp& first = ops.front();
    // Only a register operation has a register to rename.
    if (!operationRegister(first)) return;
    // Finalizer registers are named by number (DW_OP_regx, DW_OP_bregx)
    // whatever their size, as the other builders name them; a base register
    // keeps its offset.
    out.push_back(isBaseRegisterOperation(first) ? op(DW_OP_bregx, reg->location.reg, operationOffset(first))
                                                 : op(DW_OP_regx, reg->location.reg));
    out.insert(out.end(), ops.begin() + 1, ops.end());
    // subReg counts bytes into a 256-bit register. A value of 4 gives bits = 32, hence a piece of
    // 224 bits starting at bit 32. The piece goes last, after the operations copied from the
    // original.
    if (reg->location.subReg != 0) {
        const uint64_t bits = 8 * static_cast<uint64_t>(reg->location.subReg);
        out.push_back(op(DW_OP_bit_piece, 256 - bits, bits));
    }
}

void buildMemoryLocation(const LocationInterval& interval, Operations& out) {
    const auto& reg = interval.locationRegister;
    if (!reg) return;
    // The OR keeps tag and offset apart only while the offset stays below bit 48.
    out.insert(out.end(), {op(DW_OP_const8u, memoryTag | reg->location.memoryOffset), op(DW_OP_deref)});
}

void buildPointerLocation(const LocationInterval& interval, Operations& out) {
    const auto& value = interval.locationRegister;
    const auto& segment = interval.segmentRegister;
    if (!value || !segment) return;
    const uint8_t segmentKind = segment->prefix == 'S' ? DW_OP_lit1 : segment->prefix == 'T' ? DW_OP_lit2 : DW_OP_lit0;
    // The pieces make up a 64-bit pointer, lowest bits first: 32 bits of offset, 16 zero bits, 8
    // bits of segment number and 8 bits of segment kind.
    out.insert(out.end(), {
        op(DW_OP_regx, value->location.reg),
        op(DW_OP_bit_piece, 32, 8 * static_cast<uint64_t>(value->location.subReg)),
        op(DW_OP_lit0),
        op(DW_OP_stack_value),
        op(DW_OP_bit_piece, 16),
        op(DW_OP_regx, segment->location.reg),
        op(DW_OP_bit_piece, 8, 8 * static_cast<uint64_t>(segment->location.subReg)),
        op(segmentKind),
        op(DW_OP_stack_value),
        op(DW_OP_bit_piece, 8),
    });
}

void buildClangPointerLocation(const LocationInterval& interval, const OperationStore& operations, Operations& out) {
    const LocationOp* address = leadingAddress(interval, operations);
    const std::optional<uint64_t> segment = segmentNumber(interval, operations, firstTRegister, 256);
    if (address == nullptr || !segment) return;
    // The same 32 + 16 + 8 + 8 layout as buildPointerLocation, with constants in place of
    // registers. The kind is fixed at 2, the value used there for prefix 'T'.
    out.insert(out.end(), {
        op(DW_OP_const4u, address->operand1),
        op(DW_OP_stack_value),
        op(DW_OP_bit_piece, 32),
        op(DW_OP_lit0),
        op(DW_OP_stack_value),
        op(DW_OP_bit_piece, 16),
        op(DW_OP_const2u, *segment),
        op(DW_OP_stack_value),
        op(DW_OP_bit_piece, 8),
        op(DW_OP_lit2),
        op(DW_OP_stack_value),
        op(DW_OP_bit_piece, 8),
    });
}

void buildSamplerLocation(const LocationInterval& interval, const OperationStore& operations, Operations& out) {
    const LocationOp* address = leadingAddress(interval, operations);
    const std::optional<uint64_t> segment = segmentNumber(interval, operations, firstSRegister, 16);
    if (address == nullptr || locationOps(interval, operations).size() != 1 || !segment) return;
    // Segment 3 and address 0x40 give 0x0103000000000040. A constant segment was not
    // range-checked, so the mask keeps it from spilling into the tag.
    out.push_back(op(DW_OP_addr, ((*segment & 0xFF) << 48) | (address->operand1 & low48Mask) | samplerTag));
}

void buildSegmentedLocation(const LocationInterval& interval, const OperationStore& operations, Operations& out) {
    const auto& segment = interval.segmentRegister;
    const LocationOps ops = locationOps(interval, operations);
    if (ops.empty() || !segment) return;
    const uint64_t segmentReg = segment->location.reg;
    // Register 10003 puts 3 into bits 48..55. A lower register has no number to embed and leaves
    // them zero.
    const uint64_t segmentBits = segmentReg >= firstSegmentRegister ? ((segmentReg - firstSegmentRegister) & 0xFF) << 48
                                                                    : 0;
    if (const LocationOp* address = leadingAddress(interval, operations)) {
        LocationOp tagged = *address;
        tagged.operand1 = segmentBits | (address->operand1 & low48Mask) | segmentAddressTag;
        out.push_back(tagged);
        out.insert(out.end(), ops.begin() + 1, ops.end());
        return;
    }
    const auto& value = interval.locationRegister;
    if (!value) return;
    // Masking to 48 bits stops the sign bits of a negative offset from overwriting the segment
    // number and tag. Both operands are taken, so the sub-register travels in its own field.
    LocationOp registerOffset = op(vendorRegisterOperation, value->location.reg,
                                   (operationOffset(ops.front()) & low48Mask) | segmentBits |
                                       segmentOffsetTag);
    registerOffset.subRegister = value->location.subReg;
    out.push_back(registerOffset);
    // An ordinary register holds the segment at run time, so it follows as an operation of its
    // own.
    if (segmentReg < firstSegmentRegister) out.push_back(op(DW_OP_bregx, segmentReg, segment->location.subReg));
}

}  // namespace dwarf_info
