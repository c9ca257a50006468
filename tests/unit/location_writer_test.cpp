// Location output: expression blocks and the hand-built .debug_loc lists.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/dwarf_writer.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::LocationListEntry;
using dwarf_info::LocationOp;

// A writer on a real kernel whose last unit claims the given address size,
// and the values of one variable DIE that belongs to no unit until readBack.
class WriterFixture {
public:
    explicit WriterFixture(uint16_t addressSize)
        : reader_(std::string(LINEMAP_FIXTURE_DIR) + "/accumulate_g2_O0.o") {
        reader_.read();
        reader_.units.back()->addressSize = addressSize;
        output_ = std::make_unique<dwarf_output::OutputElf>(dir_.file("out.elf"), reader_.getElf());
        output_->copyInput();
        writer_ = std::make_unique<dwarf_output::DwarfWriter>(reader_, *output_, records_);
    }
    dwarf_output::DwarfWriter& writer() { return *writer_; }

    // The location value, kept for the variable when there is one.
    void emit(uint16_t code, const dwarf_info::LocationList& entries) {
        const std::optional<dwarf_output::OutputValue> value = writer_->emitLocation(code, entries);
        if (value) values_.push_back(*value);
    }

    // Writes the variable, below a unit root of its own, into the output
    // file and reads that back; the variable is the root's only child.
    dwarf_info::DwarfReader& readBack() {
        root_.tag = DW_TAG_compile_unit;
        root_.children.push_back(std::make_unique<dwarf_info::Die>());
        root_.children.back()->tag = DW_TAG_variable;
        dwarf_output::OutputDies& dies = writer_->dies;
        const uint32_t first = dies.add(root_);
        writer_->unitDies.push_back({first, static_cast<uint32_t>(dies.dies.size())});
        dies.dies[first + 1].firstValue = static_cast<uint32_t>(dies.values.size());
        dies.dies[first + 1].valueCount = static_cast<uint32_t>(values_.size());
        dies.values.insert(dies.values.end(), values_.begin(), values_.end());
        writer_->writeSections();
        output_->finish();
        written_ = std::make_unique<dwarf_info::DwarfReader>(dir_.file("out.elf"));
        written_->read();
        return *written_;
    }

private:
    test_support::TempDir dir_;
    finalizer_debug_info::FunctionRecordList records_;
    dwarf_info::DwarfReader reader_;
    std::unique_ptr<dwarf_output::OutputElf> output_;
    std::unique_ptr<dwarf_output::DwarfWriter> writer_;
    std::vector<dwarf_output::OutputValue> values_;
    dwarf_info::Die root_;
    std::unique_ptr<dwarf_info::DwarfReader> written_;
};

LocationListEntry entry(uint64_t low, uint64_t high, std::vector<LocationOp> ops) {
    LocationListEntry e;
    e.lowPc = low;
    e.highPc = high;
    e.ops = std::move(ops);
    return e;
}

const LocationOp reg3{DW_OP_reg3, 0, 0, 0};
const LocationOp bregx{DW_OP_bregx, 5, 4, 0};  // 3 bytes: atom, ULEB 5, SLEB 4

TEST(LocationWriter, AnEverywhereValidEntryIsABlockAndWritesNoList) {
    WriterFixture fixture(8);
    fixture.emit(DW_AT_location, {entry(0, 0, {bregx})});
    fixture.emit(DW_AT_segment, {entry(0, 0, {reg3})});
    EXPECT_TRUE(fixture.writer().locBytes.empty());

    const dwarf_info::DwarfReader& written = fixture.readBack();
    ASSERT_EQ(written.units.size(), 1u);
    ASSERT_EQ(written.units[0]->root.children.size(), 1u);
    const dwarf_info::Die& variable = *written.units[0]->root.children[0];
    EXPECT_EQ(variable.tag, DW_TAG_variable);
    struct Expected {
        uint16_t code;
        std::vector<unsigned char> bytes;
    };
    for (const Expected& e : {Expected{DW_AT_location, {DW_OP_bregx, 5, 4}}, Expected{DW_AT_segment, {DW_OP_reg3}}}) {
        const dwarf_info::Attribute* attribute = variable.findAttribute(e.code);
        ASSERT_NE(attribute, nullptr) << "attribute " << e.code;
        EXPECT_EQ(attribute->formClass, dwarf_info::classBlock) << "attribute " << e.code;
        ASSERT_NE(attribute->block, nullptr) << "attribute " << e.code;
        const auto* data = static_cast<const unsigned char*>(attribute->block->bl_data);
        const std::vector<unsigned char> bytes(data, data + attribute->block->bl_len);
        EXPECT_EQ(bytes, e.bytes) << "attribute " << e.code;
    }
}

TEST(LocationWriter, ListLayoutFollowsTheAddressSize) {
    struct Case {
        uint16_t addressSize;
        std::size_t listSize;
    };
    for (Case c : {Case{8, 56}, Case{4, 32}}) {
        WriterFixture fixture(c.addressSize);
        auto& bytes = fixture.writer().locBytes;
        bytes.assign(5, 0xAA);  // an earlier list: the new one starts after it
        fixture.emit(DW_AT_location, {entry(0x10, 0x20, {reg3}), entry(0x20, 0x40, {bregx})});
        ASSERT_EQ(bytes.size(), 5 + c.listSize) << c.addressSize;
        const unsigned a = c.addressSize;
        std::vector<unsigned char> expected(5, 0xAA);
        auto put = [&](uint64_t value, unsigned size) {
            for (unsigned i = 0; i < size; ++i)
                expected.push_back(i < 8 ? static_cast<unsigned char>(value >> (8 * i)) : 0);
        };
        put(0x10, a), put(0x20, a), put(1, 2), expected.push_back(DW_OP_reg3);
        put(0x20, a), put(0x40, a), put(3, 2);
        expected.insert(expected.end(), {DW_OP_bregx, 5, 4});
        put(0, a), put(0, a);  // the end-of-list entry: two zero addresses
        EXPECT_EQ(bytes, expected) << c.addressSize;
    }
}

TEST(LocationWriter, OneBoundedEntryIsStillAList) {
    WriterFixture fixture(4);
    fixture.emit(DW_AT_location, {entry(0, 0x40, {reg3})});
    EXPECT_EQ(fixture.writer().locBytes.size(), 4u + 4 + 2 + 1 + 8);
}

TEST(LocationWriter, SegmentListsAndEmptyLocationsWriteNothing) {
    WriterFixture fixture(8);
    fixture.emit(DW_AT_segment, {entry(0x10, 0x20, {reg3}), entry(0x20, 0x30, {reg3})});
    fixture.emit(DW_AT_location, {});
    EXPECT_TRUE(fixture.writer().locBytes.empty());
}

// A list whose ranges were never made native (its function has no record)
// holds entries at (0, 0), which would end the list where they stand; an
// entry over no addresses says nothing anyway.
TEST(LocationWriter, EntriesOverNoAddressesAreLeftOut) {
    WriterFixture fixture(4);
    auto& bytes = fixture.writer().locBytes;
    fixture.emit(DW_AT_location, {entry(0, 0, {reg3}), entry(0, 0, {bregx})});
    EXPECT_TRUE(bytes.empty()) << "no list, and no attribute pointing at one";

    // In a 32-bit unit the addresses are cut to 32 bits before they are
    // compared. The unknown operation of the left-out entry is never built.
    fixture.emit(DW_AT_location,
                                  {entry(0x100000010ull, 0x200000010ull, {{0xe8, 0, 0, 0}}), entry(0x10, 0x10, {reg3}),
                                   entry(0x10, 0x20, {reg3})});
    const std::vector<unsigned char> expected{0x10, 0, 0, 0, 0x20, 0, 0, 0, 1, 0, DW_OP_reg3, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
}

// An operand that is the offset of an input DIE would name another DIE of
// the output, or none: the entry goes, the generic type (0) of
// DW_OP_convert names no DIE and stays.
TEST(LocationWriter, EntriesNamingInputDiesAreLeftOut) {
    WriterFixture fixture(4);
    auto& bytes = fixture.writer().locBytes;
    const LocationOp toGeneric{DW_OP_convert, 0, 0, 0};
    fixture.emit(
        DW_AT_location,
        {entry(0x10, 0x20, {reg3, {DW_OP_convert, 0x27, 0, 0}}), entry(0x20, 0x30, {reg3, toGeneric}),
         entry(0x30, 0x40, {{DW_OP_regval_type, 3, 0x27, 0}}),
         entry(0x40, 0x50, {{DW_OP_GNU_parameter_ref, 0x27, 0, 0}})});
    const std::vector<unsigned char> expected{0x20, 0, 0, 0, 0x30, 0, 0, 0, 3, 0, DW_OP_reg3, DW_OP_convert, 0,
                                              0,    0, 0, 0, 0,    0, 0, 0};
    EXPECT_EQ(bytes, expected);

    // A list left with none is not written, nor a block that would name one.
    WriterFixture other(4);
    other.emit(DW_AT_location, {entry(0x10, 0x20, {{DW_OP_implicit_pointer, 0x27, 4, 0}})});
    other.emit(DW_AT_location, {entry(0, 0, {{DW_OP_lit1, 1, 0, 0}, {DW_OP_convert, 0x27, 0, 0}})});
    EXPECT_TRUE(other.writer().locBytes.empty());
    const dwarf_info::Die& variable = *other.readBack().units.at(0)->root.children.at(0);
    EXPECT_EQ(variable.findAttribute(DW_AT_location), nullptr);
}

TEST(LocationWriter, ExpressionsCarryTheVendorOperation) {
    WriterFixture fixture(8);
    auto bytes = fixture.writer().buildExpression(entry(0, 0, {{0xe9, 5, 7, 9}, {DW_OP_deref, 0, 0, 0}}));
    EXPECT_EQ(bytes, (std::vector<unsigned char>{0xe9, 5, 7, 9, DW_OP_deref}));
    EXPECT_TRUE(fixture.writer().buildExpression(entry(0, 0, {})).empty());
    // Composed values end their pieces with DW_OP_stack_value, a DWARF 4
    // operation, and compilers write GNU ones: the table has both.
    bytes = fixture.writer().buildExpression(
        entry(0, 0, {{DW_OP_lit0, 0, 0, 0}, {DW_OP_stack_value, 0, 0, 0}, {DW_OP_bit_piece, 16, 0, 0},
                     {DW_OP_GNU_uninit, 0, 0, 0}}));
    EXPECT_EQ(bytes,
              (std::vector<unsigned char>{DW_OP_lit0, DW_OP_stack_value, DW_OP_bit_piece, 16, 0, DW_OP_GNU_uninit}));
    // An operation no one knows.
    try {
        fixture.writer().buildExpression(entry(0, 0, {{0xe8, 0, 0, 0}}));
        FAIL() << "expected std::logic_error";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Cannot emit dwarf opcode.");
    }
}

}  // namespace
