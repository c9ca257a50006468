// Location operations as the writer encodes them: every operation of
// DWARF 2 to 5 and of GNU, the vendor register operation, the bytes the
// libdwarf producer gives the operations it encodes too.
#include <gtest/gtest.h>

#include <dwarf.h>
#include <libdwarf.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dwarf_output/operation_encoding.h"
#include "support/reference_producer.h"

namespace {

using dwarf_info::LocationOp;
using Bytes = std::vector<unsigned char>;

// The block operands of the cases below, laid out one after the other in a
// unit's bytes, as the reader lays them out.
const Bytes value{0xaa, 0xbb, 0xcc, 0xdd};
const Bytes entryExpression{DW_OP_reg5};
const Bytes constant{0x01, 0x02};
const Bytes long256(256);
const Bytes* const laidOut[] = {&value, &entryExpression, &constant, &long256};

const dwarf_info::UnitBytes& blocks() {
    static const dwarf_info::UnitBytes bytes = [] {
        dwarf_info::UnitBytes made;
        for (const Bytes* block : laidOut) made.add(block->data(), block->size());
        return made;
    }();
    return bytes;
}

uint64_t offsetOf(const Bytes& block) {
    uint64_t offset = 0;
    for (const Bytes* laid : laidOut) {
        if (laid == &block) return offset;
        offset += laid->size();
    }
    throw std::logic_error("a block that is not laid out");
}

// Past every laid-out block: bytes the unit does not hold.
const uint64_t notHeld = offsetOf(long256) + long256.size();

// The operations appended one after the other; none when one is refused.
std::optional<Bytes> encoded(const std::vector<LocationOp>& ops, unsigned addressSize = 8) {
    Bytes bytes;
    for (const LocationOp& op : ops) {
        if (!dwarf_output::appendOperation(op, addressSize, blocks(), bytes)) return std::nullopt;
    }
    return bytes;
}

// The producer's own encoding of one operation; none when it refuses it.
std::optional<Bytes> byProducer(Dwarf_P_Debug producer, uint8_t atom, uint64_t operand1, uint64_t operand2) {
    Dwarf_Error error = nullptr;
    Dwarf_P_Expr expression = dwarf_new_expr(producer, &error);
    const Dwarf_Unsigned added = atom == DW_OP_addr ? dwarf_add_expr_addr_b(expression, operand1, 0, &error)
                                                    : dwarf_add_expr_gen(expression, atom, operand1, operand2, &error);
    if (added == static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT)) return std::nullopt;
    Dwarf_Unsigned length = 0;
    const Dwarf_Addr block = dwarf_expr_into_block(expression, &length, &error);
    if (block == DW_DLV_BADADDR) return std::nullopt;
    const auto* bytes = reinterpret_cast<const unsigned char*>(block);
    return Bytes(bytes, bytes + length);
}

TEST(OperationEncoding, VendorOperationFollowsStandardOnes) {
    const Bytes expected = {
        DW_OP_reg5,
        0xe9, 5, 7, 9,
        DW_OP_bregx, 0xAC, 0x02, 0x00,
        DW_OP_addr, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
    };
    EXPECT_EQ(encoded({{DW_OP_reg5, 0, 0, 0}, {0xe9, 5, 7, 9}, {DW_OP_bregx, 300, 0, 0},
                       {DW_OP_addr, 0x1122334455667788ull, 0, 0}}),
              expected);
}

TEST(OperationEncoding, VendorOperationOperandEncoding) {
    // A tagged offset word: its sign bit is clear, so the signed encoding
    // ends with a clear bit 6 in the last group.
    const Bytes expected = {0xe9, 0xC8, 0x01, 0xC0, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02, 0x00};
    EXPECT_EQ(encoded({{0xe9, 200, 0x0200000000000040ull, 0}}), expected);
}

TEST(OperationEncoding, ProducerRefusesTheVendorOperationItself) {
    test_support::ReferenceProducer producer(8);
    EXPECT_EQ(byProducer(producer.get(), 0xe9, 1, 2), std::nullopt);
}

// Where the producer encodes an operation its bytes stand; the table must
// then say the same, so that it is right where it alone speaks as well. And
// it speaks exactly where the producer refuses.
TEST(OperationForms, AgreeWithTheProducerAndTakeOverWhereItRefuses) {
    test_support::ReferenceProducer producer(8);
    const uint64_t samples[][2] = {{0, 0}, {300, 5}, {static_cast<uint64_t>(-5), static_cast<uint64_t>(-200)},
                                   {0x1122334455667788ull, 0x7f}};
    for (const dwarf_output::OperationForm& form : dwarf_output::operationForms()) {
        SCOPED_TRACE("operation 0x" + std::to_string(form.atom));
        if (!form.byProducer) {
            EXPECT_EQ(byProducer(producer.get(), form.atom, 1, 2), std::nullopt);
            continue;
        }
        for (const auto& sample : samples) {
            const std::optional<Bytes> expected = byProducer(producer.get(), form.atom, sample[0], sample[1]);
            ASSERT_NE(expected, std::nullopt);
            Bytes byTable;
            ASSERT_TRUE(
                dwarf_output::encodeOperation(form, LocationOp{form.atom, sample[0], sample[1], 0}, 8, blocks(), byTable));
            EXPECT_EQ(byTable, *expected) << sample[0] << ", " << sample[1];
        }
    }
}

TEST(OperationForms, EveryOperationOfDwarf2To5AndOfGnuHasOne) {
    std::vector<unsigned> known{DW_OP_addr, DW_OP_deref, DW_OP_GNU_push_tls_address, 0xe9};
    for (unsigned atom = DW_OP_const1u; atom <= DW_OP_reinterpret; ++atom) known.push_back(atom);
    for (unsigned atom = DW_OP_GNU_uninit; atom <= DW_OP_GNU_variable_value; ++atom)
        if (atom != 0xf8) known.push_back(atom);  // 0xf8 is no GNU operation
    for (unsigned atom : known) EXPECT_NE(dwarf_output::operationForm(static_cast<uint8_t>(atom)), nullptr) << atom;
    // Opcodes no standard defines, and vendor ones of others, have none.
    for (unsigned atom : {0x00u, 0x01u, 0x02u, 0x04u, 0x05u, 0x07u, 0xaau, 0xe1u, 0xe8u, 0xf8u, 0xfeu, 0xffu})
        EXPECT_EQ(dwarf_output::operationForm(static_cast<uint8_t>(atom)), nullptr) << atom;
}

// The operations the producer refuses, encoded through add() with their
// operands as the consumer decodes them.
struct Encoding {
    const char* what;
    LocationOp op;
    unsigned addressSize;
    Bytes expected;
};

void PrintTo(const Encoding& c, std::ostream* out) { *out << c.what; }

class TableEncoding : public testing::TestWithParam<Encoding> {};

TEST_P(TableEncoding, WritesTheOperands) {
    const Encoding& c = GetParam();
    EXPECT_EQ(encoded({c.op}, c.addressSize), c.expected) << c.what;
}

constexpr uint64_t minus5 = static_cast<uint64_t>(-5);

INSTANTIATE_TEST_SUITE_P(
    Operations, TableEncoding,
    testing::Values(
        Encoding{"stack value", {DW_OP_stack_value, 0, 0, 0}, 8, {0x9f}},
        Encoding{"implicit value: ULEB length, then the bytes",
                 {DW_OP_implicit_value, 4, offsetOf(value), 0}, 8, {0x9e, 4, 0xaa, 0xbb, 0xcc, 0xdd}},
        Encoding{"entry value: the nested expression as a block",
                 {DW_OP_entry_value, 1, offsetOf(entryExpression), 0}, 8, {0xa3, 1, DW_OP_reg5}},
        Encoding{"GNU entry value", {DW_OP_GNU_entry_value, 1, offsetOf(entryExpression), 0}, 8,
                 {0xf3, 1, DW_OP_reg5}},
        Encoding{"implicit pointer: DIE offset of the address size, SLEB offset",
                 {DW_OP_implicit_pointer, 0x2a, minus5, 0}, 8, {0xa0, 0x2a, 0, 0, 0, 0, 0, 0, 0, 0x7b}},
        Encoding{"GNU implicit pointer, 4-byte addresses", {DW_OP_GNU_implicit_pointer, 0x2a, 0x40, 0}, 4,
                 {0xf2, 0x2a, 0, 0, 0, 0xc0, 0x00}},
        Encoding{"address index", {DW_OP_addrx, 300, 0, 0}, 8, {0xa1, 0xac, 0x02}},
        Encoding{"const type: ULEB type, one-byte length, the constant",
                 {DW_OP_const_type, 0x2a, 2, offsetOf(constant)}, 8, {0xa4, 0x2a, 2, 0x01, 0x02}},
        Encoding{"GNU const type", {DW_OP_GNU_const_type, 0x2a, 2, offsetOf(constant)}, 8,
                 {0xf4, 0x2a, 2, 0x01, 0x02}},
        Encoding{"regval type: ULEB register, ULEB type", {DW_OP_regval_type, 300, 0x2a, 0}, 8,
                 {0xa5, 0xac, 0x02, 0x2a}},
        Encoding{"deref type: one-byte size, ULEB type", {DW_OP_GNU_deref_type, 4, 0x2a, 0}, 8, {0xf6, 4, 0x2a}},
        Encoding{"convert", {DW_OP_GNU_convert, 0x2a, 0, 0}, 8, {0xf7, 0x2a}},
        Encoding{"uninitialised", {DW_OP_GNU_uninit, 0, 0, 0}, 8, {0xf0}},
        Encoding{"thread-local address", {DW_OP_GNU_push_tls_address, 0, 0, 0}, 8, {0xe0}},
        Encoding{"parameter reference: 4 bytes", {DW_OP_GNU_parameter_ref, 0x04030201, 0, 0}, 8,
                 {0xfa, 0x01, 0x02, 0x03, 0x04}},
        Encoding{"variable value: DIE offset of the address size", {DW_OP_GNU_variable_value, 0x2a, 0, 0}, 4,
                 {0xfd, 0x2a, 0, 0, 0}},
        Encoding{"the vendor register operation", {0xe9, 5, 7, 9}, 8, {0xe9, 5, 7, 9}}),
    [](const testing::TestParamInfo<Encoding>& info) { return "case" + std::to_string(info.index); });

TEST(TableEncoding, OperandsThatCannotBeToldAreRefused) {
    const LocationOp unwritable[] = {
        {DW_OP_implicit_value, 4, notHeld, 0},    // the unit does not hold the bytes
        {DW_OP_implicit_value, 4, offsetOf(long256) + 253, 0},  // nor all of them
        {DW_OP_GNU_entry_value, 1, notHeld, 0},
        {DW_OP_const_type, 0x2a, 2, notHeld},
        {DW_OP_const_type, 0x2a, 256, offsetOf(long256)},  // the length has one byte
        {DW_OP_GNU_encoded_addr, 0x7766554433221100ull, 0, 0},  // the consumer garbles the address
        {0xe8, 0, 0, 0},                           // no known operation
    };
    for (const LocationOp& op : unwritable) {
        Bytes bytes{DW_OP_lit1};
        EXPECT_FALSE(dwarf_output::appendOperation(op, 8, blocks(), bytes)) << unsigned(op.atom);
        EXPECT_EQ(bytes, Bytes{DW_OP_lit1}) << "nothing of the refused operation is kept";
    }
    // An empty block needs no bytes.
    EXPECT_EQ(encoded({{DW_OP_implicit_value, 0, 0, 0}}), (Bytes{DW_OP_implicit_value, 0}));
}

}  // namespace
