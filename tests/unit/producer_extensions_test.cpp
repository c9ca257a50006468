// The producer operations built on top of libdwarf's producer: expressions
// with every location operation, and the section-offset attributes.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_file.h"
#include "dwarf_output/operation_encoding.h"
#include "dwarf_output/producer_extensions.h"
#include "dwarf_output/unit_sections.h"
#include "dwarf_output/writer_messages.h"
#include "support/elf_builder.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::LocationOp;
using dwarf_output::ExpressionBuilder;
using Bytes = std::vector<unsigned char>;

// libdwarf's error value is a signed -1, while the expression calls return an unsigned offset; the
// cast makes the two comparable.
constexpr Dwarf_Unsigned notWritten = static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT);

// A LocationOp carries a block operand as the block's address in an integer. Nothing keeps the
// bytes alive, so the vector must outlive every use of the operation.
uint64_t addressOf(const Bytes& bytes) { return reinterpret_cast<uintptr_t>(bytes.data()); }

// A 64-bit libdwarf producer for tests that only build expressions and never lay out sections.
// Declare it ahead of the builders that use it, so that it is finished after they are gone.
class Producer {
public:
    Producer() {
        Dwarf_Error error = nullptr;
        // The result is checked with EXPECT because GoogleTest's ASSERT macros return from the
        // function and cannot be used in a constructor.
        int result = dwarf_producer_init(DW_DLC_WRITE | DW_DLC_SIZE_64, &Producer::callback, nullptr, nullptr,
                                         nullptr, "x86_64", "V2", nullptr, &producer_, &error);
        EXPECT_EQ(result, DW_DLV_OK);
    }
    ~Producer() { dwarf_producer_finish(producer_, nullptr); }
    Dwarf_P_Debug get() const { return producer_; }

private:
    // Static, since libdwarf takes a plain function pointer. No test with this producer asks for
    // section bytes, so one index does for every section.
    static int callback(const char*, int, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned,
                        Dwarf_Unsigned*, void*, int*) {
        return 0;
    }
    Dwarf_P_Debug producer_ = nullptr;
};

TEST(ProducerExtensions, VendorOperationFollowsStandardOnes) {
    Producer producer;
    ExpressionBuilder expression(producer.get(), 8);
    ASSERT_NE(expression.addGen(DW_OP_reg5, 0, 0), static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT));
    dwarf_output::dwarf_add_expr_xbregx(expression, 0xe9, 5, 7, 9);
    ASSERT_NE(expression.addGen(DW_OP_bregx, 300, 0), static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT));
    ASSERT_NE(expression.addAddr(0x1122334455667788ull), static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT));
    // The operations stand in the order they were added, whichever call added them. Register 300
    // is a two-byte ULEB: its low seven bits are 0x2C, with the continuation bit 0xAC, and the
    // rest is 0x02. The address is little-endian.
    const std::vector<unsigned char> expected = {
        DW_OP_reg5,
        0xe9, 5, 7, 9,
        DW_OP_bregx, 0xAC, 0x02, 0x00,
        DW_OP_addr, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
    };
    EXPECT_EQ(expression.bytes(), expected);
}

TEST(ProducerExtensions, VendorOperationOperandEncoding) {
    Producer producer;
    ExpressionBuilder expression(producer.get(), 8);
    // A tagged offset word: its sign bit is clear, so the signed encoding
    // ends with a clear bit 6 in the last group.
    dwarf_output::dwarf_add_expr_xbregx(expression, 0xe9, 200, 0x0200000000000040ull, 0);
    // 200 becomes C8 01. In the offset word bit 6 gives the first group 0x40, written C0; seven
    // empty groups follow as 80; bit 57 is bit 1 of the ninth group, which ends the number as 02.
    // The last byte is the third operand, 0.
    const std::vector<unsigned char> expected = {0xe9, 0xC8, 0x01, 0xC0, 0x80, 0x80, 0x80, 0x80,
                                                 0x80, 0x80, 0x80, 0x02, 0x00};
    EXPECT_EQ(expression.bytes(), expected);
}

TEST(ProducerExtensions, ProducerRefusesTheVendorOperationItself) {
    Producer producer;
    ExpressionBuilder expression(producer.get(), 8);
    // This refusal is why the vendor operation needs an encoding of its own next to addGen().
    EXPECT_EQ(expression.addGen(0xe9, 1, 2), static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT));
}

// Where the producer encodes an operation its bytes stand; the table must
// then say the same, so that it is right where it alone speaks as well. And
// it speaks exactly where the producer refuses.
TEST(OperationForms, AgreeWithTheProducerAndTakeOverWhereItRefuses) {
    Producer producer;
    // Chosen so that a wrong operand kind shows: 300 needs two LEB bytes, the negative values need
    // sign extension, and 0x7f is one byte as ULEB but FF 00 as SLEB. The wide value fills all
    // eight bytes of an address.
    const uint64_t samples[][2] = {{0, 0}, {300, 5}, {static_cast<uint64_t>(-5), static_cast<uint64_t>(-200)},
                                   {0x1122334455667788ull, 0x7f}};
    for (const dwarf_output::OperationForm& form : dwarf_output::operationForms()) {
        SCOPED_TRACE("operation 0x" + std::to_string(form.atom));
        ExpressionBuilder expression(producer.get(), 8);
        // A form left to the table must be one the producer refuses; if the producer took it, the
        // flag in the table would be out of date.
        if (!form.byProducer) {
            EXPECT_EQ(expression.addGen(form.atom, 1, 2), notWritten);
            continue;
        }
        for (const auto& sample : samples) {
            // A new builder for each sample, so that its bytes are those of one operation and can
            // be compared whole.
            ExpressionBuilder byProducer(producer.get(), 8);
            // DW_OP_addr has a call of its own, which takes only the first operand.
            ASSERT_NE(form.atom == DW_OP_addr ? byProducer.addAddr(sample[0])
                                              : byProducer.addGen(form.atom, sample[0], sample[1]),
                      notWritten);
            Bytes byTable;
            // The address size is that of the builder above; with another one the two encodings of
            // an address would differ in length.
            ASSERT_TRUE(dwarf_output::encodeOperation(form, LocationOp{form.atom, sample[0], sample[1], 0}, 8, byTable));
            EXPECT_EQ(byTable, byProducer.bytes()) << sample[0] << ", " << sample[1];
        }
    }
}

TEST(OperationForms, EveryOperationOfDwarf2To5AndOfGnuHasOne) {
    // These four lie outside the two ranges added below. From DW_OP_const1u, 0x08, to
    // DW_OP_reinterpret, 0xa9, the opcodes have no gap, so a loop covers them; 0xaa, just past the
    // end, is among those expected to have no form.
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
    // The opcode, then up to three operands. A block is given as its length and the address of its
    // bytes.
    LocationOp op;
    // Sets the width of a DIE offset: 0x2a takes eight bytes with 8 and four with 4. It goes to
    // the builder, as the producer is a 64-bit one in every case.
    unsigned addressSize;
    Bytes expected;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of Encoding.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const Encoding& c, std::ostream* out) { *out << c.what; }

class TableEncoding : public testing::TestWithParam<Encoding> {};

TEST_P(TableEncoding, WritesTheOperands) {
    const Encoding& c = GetParam();
    Producer producer;
    ExpressionBuilder expression(producer.get(), c.addressSize);
    // The test stops here if the operation is refused, since comparing the bytes would then say
    // nothing more.
    ASSERT_NE(expression.add(c.op), notWritten) << c.what;
    EXPECT_EQ(expression.bytes(), c.expected) << c.what;
}

// These blocks are at namespace scope because the parameters below hold only their addresses and
// are used after the list has been built.
const Bytes value{0xaa, 0xbb, 0xcc, 0xdd};
const Bytes entryExpression{DW_OP_reg5};
const Bytes constant{0x01, 0x02};
// Operands are unsigned, so a negative offset is passed in two's complement. As SLEB it is the
// single byte 0x7b: the low seven bits of -5, with bit 6 set as the sign.
constexpr uint64_t minus5 = static_cast<uint64_t>(-5);

// The offset 0x40 in the 4-byte implicit pointer case takes two bytes, C0 00: alone, the group
// 0x40 has bit 6 set and would read back as -64. The cases are named by index because GoogleTest
// allows no spaces or punctuation in test names, and the descriptions have both.
INSTANTIATE_TEST_SUITE_P(
    Operations, TableEncoding,
    testing::Values(
        Encoding{"stack value", {DW_OP_stack_value, 0, 0, 0}, 8, {0x9f}},
        Encoding{"implicit value: ULEB length, then the bytes",
                 {DW_OP_implicit_value, 4, addressOf(value), 0}, 8, {0x9e, 4, 0xaa, 0xbb, 0xcc, 0xdd}},
        Encoding{"entry value: the nested expression as a block",
                 {DW_OP_entry_value, 1, addressOf(entryExpression), 0}, 8, {0xa3, 1, DW_OP_reg5}},
        Encoding{"GNU entry value", {DW_OP_GNU_entry_value, 1, addressOf(entryExpression), 0}, 8,
                 {0xf3, 1, DW_OP_reg5}},
        Encoding{"implicit pointer: DIE offset of the address size, SLEB offset",
                 {DW_OP_implicit_pointer, 0x2a, minus5, 0}, 8, {0xa0, 0x2a, 0, 0, 0, 0, 0, 0, 0, 0x7b}},
        Encoding{"GNU implicit pointer, 4-byte addresses", {DW_OP_GNU_implicit_pointer, 0x2a, 0x40, 0}, 4,
                 {0xf2, 0x2a, 0, 0, 0, 0xc0, 0x00}},
        Encoding{"address index", {DW_OP_addrx, 300, 0, 0}, 8, {0xa1, 0xac, 0x02}},
        Encoding{"const type: ULEB type, one-byte length, the constant",
                 {DW_OP_const_type, 0x2a, 2, addressOf(constant)}, 8, {0xa4, 0x2a, 2, 0x01, 0x02}},
        Encoding{"GNU const type", {DW_OP_GNU_const_type, 0x2a, 2, addressOf(constant)}, 8,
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
    Producer producer;
    // One byte more than a one-byte length can tell: 256 would be cut to 0 and the constant's
    // bytes would be read as operations.
    const Bytes long256(256);
    const LocationOp unwritable[] = {
        {DW_OP_implicit_value, 4, 0, 0},          // the bytes were not kept
        {DW_OP_GNU_entry_value, 1, 0, 0},
        {DW_OP_const_type, 0x2a, 2, 0},
        {DW_OP_const_type, 0x2a, 256, addressOf(long256)},  // the length has one byte
        {DW_OP_GNU_encoded_addr, 0x7766554433221100ull, 0, 0},  // the consumer garbles the address
        {0xe8, 0, 0, 0},                           // no known operation
    };
    for (const LocationOp& op : unwritable) {
        ExpressionBuilder expression(producer.get(), 8);
        // An accepted operation goes first, so that the check below sees both that a refusal adds
        // no stray opcode or length and that it leaves earlier bytes alone.
        ASSERT_NE(expression.add({DW_OP_lit1, 0, 0, 0}), notWritten);
        EXPECT_EQ(expression.add(op), notWritten) << unsigned(op.atom);
        EXPECT_EQ(expression.bytes(), Bytes{DW_OP_lit1}) << "nothing of the refused operation is kept";
    }
    // An empty block needs no bytes.
    ExpressionBuilder expression(producer.get(), 8);
    // The address is 0 here too, as in the refused implicit value above; with length 0 there is
    // nothing to fetch from it.
    EXPECT_NE(expression.add({DW_OP_implicit_value, 0, 0, 0}), notWritten);
    EXPECT_EQ(expression.bytes(), (Bytes{DW_OP_implicit_value, 0}));
}

// ---------------------------------------------------------------------------
// Section-offset attributes, through a producer of one unit and back
// through libdwarf's consumer.

class UnitProducer {
public:
    // The callback gives these indices to libdwarf, and layOut() uses the same ones to pick each
    // section's blocks. They must differ from each other and from the 0 given to all other
    // sections.
    static constexpr int infoIndex = 1;
    static constexpr int abbrevIndex = 2;

    // Any size but 8 gives a 32-bit unit. The flag and the machine name are chosen together so
    // that they agree on the address size.
    explicit UnitProducer(unsigned addressSize) {
        Dwarf_Error error = nullptr;
        const Dwarf_Unsigned flags = DW_DLC_WRITE | (addressSize == 8 ? DW_DLC_SIZE_64 : DW_DLC_SIZE_32);
        EXPECT_EQ(dwarf_producer_init(flags, &UnitProducer::callback, nullptr, nullptr, nullptr,
                                      addressSize == 8 ? "x86_64" : "x86", "V2", nullptr, &producer_, &error),
                  DW_DLV_OK);
        root_ = die(DW_TAG_compile_unit, nullptr, "unit");
    }
    ~UnitProducer() { dwarf_producer_finish(producer_, nullptr); }

    // Every DIE gets a name because readBack() files its results under it. A null parent is for
    // the root, which layOut() attaches. The const_cast is there because libdwarf's parameter is a
    // plain char pointer.
    Dwarf_P_Die die(Dwarf_Tag tag, Dwarf_P_Die parent, const char* name) {
        Dwarf_Error error = nullptr;
        Dwarf_P_Die made = dwarf_new_die(producer_, tag, parent, nullptr, nullptr, nullptr, &error);
        dwarf_add_AT_name(made, const_cast<char*>(name), &error);
        return made;
    }
    Dwarf_P_Die root() const { return root_; }
    Dwarf_P_Debug get() const { return producer_; }

    // The unit's .debug_info and .debug_abbrev as the producer lays them out.
    void layOut(Bytes& info, Bytes& abbreviations) {
        Dwarf_Error error = nullptr;
        // libdwarf lays out the tree under the DIE given here, so this has to come before the
        // section bytes are taken. It returns 0 on success.
        ASSERT_EQ(dwarf_add_die_to_debug(producer_, root_, &error), 0u);
        const std::vector<dwarf_output::ProducedBlock> blocks = dwarf_output::takeSectionBytes(producer_);
        // The blocks of all sections come in one list; the index selects those of one section and
        // joins them.
        info = dwarf_output::joinedSection(blocks, infoIndex);
        abbreviations = dwarf_output::joinedSection(blocks, abbrevIndex);
    }

private:
    static int callback(const char* name, int, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned,
                        Dwarf_Unsigned*, void*, int*) {
        const std::string section(name);
        if (section == ".debug_info") return infoIndex;
        if (section == ".debug_abbrev") return abbrevIndex;
        return 0;
    }
    Dwarf_P_Debug producer_ = nullptr;
    Dwarf_P_Die root_ = nullptr;
};

// One attribute as a reader sees it. The value holds a number or a section offset alike and stays
// 0 if libdwarf can read the attribute as neither, as with a name string.
struct ReadAttribute {
    Dwarf_Half form = 0;
    Dwarf_Form_Class formClass = DW_FORM_CLASS_UNKNOWN;
    uint64_t value = 0;
};

// Attribute code -> what libdwarf reads, for every named DIE of the first
// unit of an ELF file holding `info` and `abbreviations`.
std::map<std::string, std::map<Dwarf_Half, ReadAttribute>> readBack(const Bytes& info, const Bytes& abbreviations,
                                                                    unsigned addressSize) {
    // Declared before the file object, so that the directory is removed only after the file in it
    // is no longer in use.
    test_support::TempDir dir;
    const std::string path = dir.file("unit.o");
    test_support::ElfBuilder()
        .elfClass(addressSize == 8 ? ELFCLASS64 : ELFCLASS32)
        .section(test_support::ElfSection(".debug_info", SHT_PROGBITS, 0, 0, 0, 1, info))
        .section(test_support::ElfSection(".debug_abbrev", SHT_PROGBITS, 0, 0, 0, 1, abbreviations))
        .write(path);
    dwarf_info::DwarfFile file(path);
    file.initDwarf();
    Dwarf_Debug debug = file.debug();
    std::map<std::string, std::map<Dwarf_Half, ReadAttribute>> dies;
    Dwarf_Unsigned headerLength = 0, typeOffset = 0, next = 0;
    Dwarf_Half version = 0, size = 0, lengthSize = 0, extensionSize = 0, unitType = 0;
    Dwarf_Off abbreviationOffset = 0;
    Dwarf_Sig8 signature{};
    Dwarf_Error error = nullptr;
    Dwarf_Die root = nullptr;
    // The header call comes first because it makes the unit the current one; asking for the
    // sibling of a null DIE then gives that unit's root.
    if (dwarf_next_cu_header_d(debug, true, &headerLength, &version, &abbreviationOffset, &size, &lengthSize,
                               &extensionSize, &signature, &typeOffset, &next, &unitType, &error) != DW_DLV_OK ||
        dwarf_siblingof_b(debug, nullptr, true, &root, &error) != DW_DLV_OK) {
        ADD_FAILURE() << "libdwarf reads no unit";
        return dies;
    }
    // Walks the tree with a stack instead of recursion. Each DIE taken off adds its first child
    // and its next sibling, so each is reached once: with the tree of the first SectionOffsets
    // test the order is unit, f, v, w, b.
    std::vector<Dwarf_Die> pending{root};
    while (!pending.empty()) {
        Dwarf_Die die = pending.back();
        pending.pop_back();
        Dwarf_Die other = nullptr;
        if (dwarf_child(die, &other, &error) == DW_DLV_OK) pending.push_back(other);
        // The root is not asked for a sibling, which keeps the walk to its own tree.
        if (die != root && dwarf_siblingof_b(debug, die, true, &other, &error) == DW_DLV_OK) pending.push_back(other);
        char* name = nullptr;
        Dwarf_Attribute* attributes = nullptr;
        Dwarf_Signed count = 0;
        // Child and sibling are already on the stack by now, so passing over a nameless DIE does
        // not lose those behind it.
        if (dwarf_diename(die, &name, &error) != DW_DLV_OK ||
            dwarf_attrlist(die, &attributes, &count, &error) != DW_DLV_OK)
            continue;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Half code = 0;
            ReadAttribute read;
            dwarf_whatattr(attributes[i], &code, &error);
            dwarf_whatform(attributes[i], &read.form, &error);
            // The form alone does not settle the class: in a DWARF 2 unit four bytes of data can
            // be a constant or a pointer into a section, depending on the attribute.
            read.formClass = dwarf_get_form_class(version, code, lengthSize, read.form);
            Dwarf_Unsigned value = 0;
            Dwarf_Off offset = 0;
            // Read as a plain number first and as a section offset only if that fails, because the
            // attributes of interest come in both kinds of form.
            if (dwarf_formudata(attributes[i], &value, &error) == DW_DLV_OK)
                read.value = value;
            else if (dwarf_global_formref(attributes[i], &offset, &error) == DW_DLV_OK)
                read.value = offset;
            // DIEs of the same name would share one entry and overwrite each other's attributes,
            // so the names within a test's unit have to differ.
            dies[name][code] = read;
        }
    }
    return dies;
}

// Each pointer into a section laid out by hand reads as one: four bytes in
// the form readers class as a list or frame pointer, the offset as the
// writer reserved it, and the attributes after it where they were.
TEST(SectionOffsets, ReadersTakeEachAsAFourBytePointer) {
    // The pointers stay four bytes wide with either address size, as they are offsets and not
    // addresses.
    for (unsigned addressSize : {8u, 4u}) {
        SCOPED_TRACE(addressSize);
        UnitProducer producer(addressSize);
        dwarf_output::SectionOffsets offsets;
        Dwarf_Error error = nullptr;
        // Each reservation is recorded in the shared offsets object, which fillSectionOffsets()
        // later needs to put in the real values. Failure is reported as a bad address in place of
        // the attribute pointer.
        const auto reserve = [&](Dwarf_P_Die die, Dwarf_Half attribute, Dwarf_Unsigned offset) {
            EXPECT_NE(dwarf_output::dwarf_add_AT_sec_offset(offsets, die, attribute, offset, &error),
                      reinterpret_cast<Dwarf_P_Attribute>(DW_DLV_BADADDR));
        };
        Dwarf_P_Die function = producer.die(DW_TAG_subprogram, producer.root(), "f");
        reserve(function, DW_AT_MIPS_fde, 0x40);
        // A constant right behind a reserved pointer: if the pointer were filled in with the wrong
        // width, this line number would no longer read as 7.
        dwarf_add_AT_unsigned_const(producer.get(), function, DW_AT_decl_line, 7, &error);
        reserve(producer.die(DW_TAG_variable, function, "v"), DW_AT_location, 0x1234);
        // The largest offset four bytes can hold; the block below takes the smallest, 0, which
        // must still count as an offset and not as absent.
        reserve(producer.die(DW_TAG_variable, function, "w"), DW_AT_location, 0xFFFFFFFF);
        reserve(producer.die(DW_TAG_lexical_block, function, "b"), DW_AT_ranges, 0);

        Bytes info;
        Bytes abbreviations;
        producer.layOut(info, abbreviations);
        const std::size_t infoSize = info.size();
        // Works on the finished bytes, so it must run after layOut(). It has to keep the size,
        // because the unit length in the header has been written by then.
        dwarf_output::fillSectionOffsets(info, abbreviations, offsets);
        EXPECT_EQ(info.size(), infoSize);

        auto dies = readBack(info, abbreviations, addressSize);
        // Checked first because operator[] would otherwise insert an empty entry and the
        // comparisons below would fail for a misleading reason.
        ASSERT_EQ(dies.count("f"), 1u);
        const ReadAttribute& fde = dies["f"][DW_AT_MIPS_fde];
        // The frame pointer is expected in its own form, while the location and range pointers
        // below use four bytes of plain data.
        EXPECT_EQ(fde.form, DW_FORM_sec_offset);
        EXPECT_EQ(fde.formClass, DW_FORM_CLASS_FRAMEPTR);
        EXPECT_EQ(fde.value, 0x40u);
        EXPECT_EQ(dies["f"][DW_AT_decl_line].value, 7u);
        // libdwarf names a DWARF 2 location list pointer by the DWARF 5
        // class; what matters is that it is no constant.
        const struct {
            const char* die;
            Dwarf_Half attribute;
            // Any one of these is accepted for the attribute.
            std::vector<Dwarf_Form_Class> classes;
            uint64_t value;
        } pointers[] = {
            {"v", DW_AT_location, {DW_FORM_CLASS_LOCLISTPTR, DW_FORM_CLASS_LOCLIST}, 0x1234},
            {"w", DW_AT_location, {DW_FORM_CLASS_LOCLISTPTR, DW_FORM_CLASS_LOCLIST}, 0xFFFFFFFF},
            {"b", DW_AT_ranges, {DW_FORM_CLASS_RANGELISTPTR}, 0},
        };
        for (const auto& p : pointers) {
            ASSERT_EQ(dies.count(p.die), 1u) << p.die;
            const ReadAttribute& read = dies[p.die][p.attribute];
            EXPECT_EQ(read.form, DW_FORM_data4) << p.die;
            EXPECT_NE(std::find(p.classes.begin(), p.classes.end(), read.formClass), p.classes.end())
                << p.die << ": class " << read.formClass;
            EXPECT_EQ(read.value, p.value) << p.die;
        }
    }
}

TEST(SectionOffsets, WhatCannotBeReservedIsRefused) {
    UnitProducer producer(8);
    dwarf_output::SectionOffsets offsets;
    Dwarf_Error error = nullptr;
    Dwarf_P_Die variable = producer.die(DW_TAG_variable, producer.root(), "v");
    const auto refused = reinterpret_cast<Dwarf_P_Attribute>(DW_DLV_BADADDR);
    // One more than the largest offset accepted in the test above, 0xFFFFFFFF, so it no longer
    // fits in four bytes.
    EXPECT_EQ(dwarf_output::dwarf_add_AT_sec_offset(offsets, variable, DW_AT_location, 0x1'0000'0000, &error),
              refused);
    // The offset would fit, but a byte size is no pointer into a section.
    EXPECT_EQ(dwarf_output::dwarf_add_AT_sec_offset(offsets, variable, DW_AT_byte_size, 4, &error), refused);
    uint32_t offset = 0;
    // Neither refused call may use up a placeholder, so even the first one still names no offset.
    EXPECT_FALSE(offsets.offsetOf(dwarf_output::SectionOffsets::firstPlaceholder, offset));
}

// A udata location or range pointer the reservation did not write is not
// guessed at.
TEST(SectionOffsets, ValuesThatNameNoReservationAreRefused) {
    const struct {
        const char* what;
        Dwarf_Half attribute;
        Dwarf_Unsigned value;
    } cases[] = {
        {"a four-byte value of no reservation", DW_AT_location, dwarf_output::SectionOffsets::firstPlaceholder + 1},
        {"a one-byte value", DW_AT_ranges, 5},
    };
    for (const auto& c : cases) {
        UnitProducer producer(8);
        dwarf_output::SectionOffsets offsets;
        Dwarf_Error error = nullptr;
        // A real reservation is made so that the lookup meets a table with an entry in it, not
        // just an empty one.
        ASSERT_NE(dwarf_output::dwarf_add_AT_sec_offset(offsets, producer.root(), DW_AT_MIPS_fde, 0, &error),
                  reinterpret_cast<Dwarf_P_Attribute>(DW_DLV_BADADDR));
        // Writes the value straight into the unit as ULEB, past the reservation, so that the
        // offsets object knows nothing of it.
        dwarf_add_AT_any_value_uleb(producer.die(DW_TAG_variable, producer.root(), "v"), c.attribute, c.value, &error);
        Bytes info;
        Bytes abbreviations;
        producer.layOut(info, abbreviations);
        try {
            dwarf_output::fillSectionOffsets(info, abbreviations, offsets);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const std::logic_error& e) {
            // The exact message shows that the value was refused for this reason and not by some
            // other logic_error.
            EXPECT_STREQ(e.what(), dwarf_output::messages::unitLayout) << c.what;
        }
    }
}

}  // namespace
