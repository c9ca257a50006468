// Location output: expression blocks and the hand-built .debug_loc lists,
// each list in the address size of its own unit.
#include <gtest/gtest.h>

#include <dwarf.h>
#include <gelf.h>

#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/location_list_writer.h"
#include "dwarf_output/output_elf.h"
#include "dwarf_output/section_sink.h"
#include "support/elf_file.h"
#include "support/dwarf_fixture.h"
#include "support/model_builder.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::LocationListEntry;
using dwarf_info::LocationOp;
using dwarf_output::LocationListWriter;
using Bytes = std::vector<unsigned char>;
using Ops = std::vector<LocationOp>;

// One variable with a location and, unless it is empty, a segment, the
// only child of a unit root of its own, written by the whole writer into a
// copy of a real kernel and read back.
class WrittenVariable {
public:
    explicit WrittenVariable(const test_support::PlannedList& location, const test_support::PlannedList& segment = {})
        : input_(std::string(LINEMAP_FIXTURE_DIR) + "/accumulate_g2_O0.o") {
        input_.read();
        auto unit = std::make_unique<dwarf_info::CompilationUnit>();
        unit->addressSize = 8;
        unit->root.tag = DW_TAG_compile_unit;
        unit->root.unit = unit.get();
        dwarf_info::Die& variable = unit->addChild(unit->root);
        variable.tag = DW_TAG_variable;
        variable.attributes = {test_support::location(*unit, location)};
        if (!segment.empty()) variable.attributes.push_back(test_support::segment(*unit, segment));
        unit->allDies = {&unit->root, &variable};
        dwarf_output::DwarfWriter::UnitList units;
        units.push_back(std::move(unit));
        {
            dwarf_output::OutputElf output(dir_.file("out.elf"), input_.getElf());
            output.copyInput();
            dwarf_output::DwarfWriter writer(units, records_, output);
            writer.writeDebugInfo();
            output.finish();
        }
        written_ = std::make_unique<dwarf_info::DwarfReader>(dir_.file("out.elf"));
        written_->read();
    }

    const dwarf_info::Die& variable() const {
        EXPECT_EQ(written_->units.size(), 1u);
        const dwarf_info::Die& root = written_->units.at(0)->root;
        EXPECT_EQ(root.children.size(), 1u);
        return *root.children.at(0);
    }

private:
    test_support::TempDir dir_;
    finalizer_debug_info::FunctionRecordList records_;
    dwarf_info::DwarfReader input_;
    std::unique_ptr<dwarf_info::DwarfReader> written_;
};

test_support::PlannedEntry entry(uint64_t low, uint64_t high, std::vector<LocationOp> ops) {
    return test_support::entry(std::move(ops), low, high);
}

// None of these operations has a block operand.
const dwarf_info::UnitBytes noBlocks;

// `locations.add` of the planned list, its operations in a store of their own.
std::optional<dwarf_output::OutputValue> add(LocationListWriter& locations, uint16_t code,
                                             const test_support::PlannedList& plan, unsigned addressSize) {
    dwarf_info::CompilationUnit unit;
    return locations.add(code, test_support::stored(unit, plan), unit.operations, addressSize, noBlocks);
}
const LocationOp reg3{DW_OP_reg3, 0, 0, 0};
const LocationOp bregx{DW_OP_bregx, 5, 4, 0};  // 3 bytes: atom, ULEB 5, SLEB 4

TEST(LocationWriter, AnEverywhereValidEntryIsABlockAndWritesNoList) {
    LocationListWriter locations;
    const std::optional<dwarf_output::OutputValue> value = add(locations, DW_AT_location, {entry(0, 0, {bregx})}, 8);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->form, DW_FORM_block);
    EXPECT_EQ(Bytes(value->bytes, value->bytes + value->length), (Bytes{DW_OP_bregx, 5, 4}));
    EXPECT_TRUE(locations.bytes().empty());

    const WrittenVariable written({entry(0, 0, {bregx})}, {entry(0, 0, {reg3})});
    const dwarf_info::Die& variable = written.variable();
    EXPECT_EQ(variable.tag, DW_TAG_variable);
    struct Expected {
        uint16_t code;
        Bytes bytes;
    };
    for (const Expected& e : {Expected{DW_AT_location, {DW_OP_bregx, 5, 4}}, Expected{DW_AT_segment, {DW_OP_reg3}}}) {
        const dwarf_info::Attribute* attribute = variable.findAttribute(e.code);
        ASSERT_NE(attribute, nullptr) << "attribute " << e.code;
        EXPECT_EQ(attribute->formClass, dwarf_info::classBlock) << "attribute " << e.code;
        EXPECT_EQ(test_support::blockOf(variable, e.code), e.bytes) << "attribute " << e.code;
    }
}

// Lists of units with either address size follow one another in one
// section, each in its own unit's size.
TEST(LocationWriter, ListLayoutFollowsTheUnitsAddressSize) {
    struct Case {
        unsigned addressSize;
        unsigned earlierAddressSize;  // of the unit whose list comes first
    };
    for (Case c : {Case{8, 4}, Case{4, 8}, Case{8, 8}}) {
        SCOPED_TRACE(std::to_string(c.addressSize) + " after " + std::to_string(c.earlierAddressSize));
        LocationListWriter locations;
        ASSERT_TRUE(add(locations, DW_AT_location, {entry(0x1, 0x2, {reg3})}, c.earlierAddressSize));
        const Bytes earlier = locations.bytes();
        ASSERT_EQ(earlier.size(), 4u * c.earlierAddressSize + 3);

        const std::optional<dwarf_output::OutputValue> value = add(locations, 
            DW_AT_location, {entry(0x10, 0x20, {reg3}), entry(0x20, 0x123456789abc, {bregx})}, c.addressSize);
        ASSERT_TRUE(value);
        EXPECT_EQ(value->form, DW_FORM_data4);
        EXPECT_EQ(value->value, earlier.size());
        Bytes expected = earlier;
        auto put = [&](uint64_t v, unsigned size) {
            for (unsigned i = 0; i < size; ++i) expected.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        const unsigned a = c.addressSize;
        put(0x10, a), put(0x20, a), put(1, 2), expected.push_back(DW_OP_reg3);
        put(0x20, a), put(0x123456789abc, a), put(3, 2);
        expected.insert(expected.end(), {DW_OP_bregx, 5, 4});
        put(0, a), put(0, a);  // the end-of-list entry: two zero addresses
        EXPECT_EQ(locations.bytes(), expected);
    }
}

TEST(LocationWriter, OneBoundedEntryIsStillAList) {
    LocationListWriter locations;
    EXPECT_TRUE(add(locations, DW_AT_location, {entry(0, 0x40, {reg3})}, 4));
    EXPECT_EQ(locations.bytes().size(), 4u + 4 + 2 + 1 + 8);
}

TEST(LocationWriter, SegmentListsAndEmptyLocationsWriteNothing) {
    LocationListWriter locations;
    EXPECT_FALSE(add(locations, DW_AT_segment, {entry(0x10, 0x20, {reg3}), entry(0x20, 0x30, {reg3})}, 8));
    EXPECT_FALSE(add(locations, DW_AT_location, {}, 8));
    EXPECT_TRUE(locations.bytes().empty());
}

// A list whose ranges were never made native (its function has no record)
// holds entries at (0, 0), which would end the list where they stand; an
// entry over no addresses says nothing anyway.
TEST(LocationWriter, EntriesOverNoAddressesAreLeftOut) {
    LocationListWriter locations;
    EXPECT_FALSE(add(locations, DW_AT_location, {entry(0, 0, {reg3}), entry(0, 0, {bregx})}, 4))
        << "no list, and no attribute pointing at one";
    EXPECT_TRUE(locations.bytes().empty());

    // In a 32-bit unit the addresses are cut to 32 bits before they are
    // compared. The unknown operation of the left-out entry is never built.
    add(locations, DW_AT_location,
                  {entry(0x100000010ull, 0x200000010ull, {{0xe8, 0, 0, 0}}), entry(0x10, 0x10, {reg3}),
                   entry(0x10, 0x20, {reg3})},
                  4);
    const Bytes expected{0x10, 0, 0, 0, 0x20, 0, 0, 0, 1, 0, DW_OP_reg3, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(locations.bytes(), expected);
}

// An operand that is the offset of an input DIE would name another DIE of
// the output, or none: the entry goes, the generic type (0) of
// DW_OP_convert names no DIE and stays.
TEST(LocationWriter, EntriesNamingInputDiesAreLeftOut) {
    LocationListWriter locations;
    const LocationOp toGeneric{DW_OP_convert, 0, 0, 0};
    add(locations, DW_AT_location,
                  {entry(0x10, 0x20, {reg3, {DW_OP_convert, 0x27, 0, 0}}), entry(0x20, 0x30, {reg3, toGeneric}),
                   entry(0x30, 0x40, {{DW_OP_regval_type, 3, 0x27, 0}}),
                   entry(0x40, 0x50, {{DW_OP_GNU_parameter_ref, 0x27, 0, 0}})},
                  4);
    const Bytes expected{0x20, 0, 0, 0, 0x30, 0, 0, 0, 3, 0, DW_OP_reg3, DW_OP_convert, 0,
                         0,    0, 0, 0, 0,    0, 0, 0};
    EXPECT_EQ(locations.bytes(), expected);

    // A list left with none is not written, nor a block that would name one.
    LocationListWriter other;
    EXPECT_FALSE(add(other, DW_AT_location, {entry(0x10, 0x20, {{DW_OP_implicit_pointer, 0x27, 4, 0}})}, 4));
    EXPECT_FALSE(add(other, DW_AT_location, {entry(0, 0, {{DW_OP_lit1, 1, 0, 0}, {DW_OP_convert, 0x27, 0, 0}})}, 4));
    EXPECT_TRUE(other.bytes().empty());
    const WrittenVariable written({entry(0, 0, {{DW_OP_lit1, 1, 0, 0}, {DW_OP_convert, 0x27, 0, 0}})});
    EXPECT_EQ(written.variable().findAttribute(DW_AT_location), nullptr);
}

TEST(LocationWriter, ExpressionsCarryTheVendorOperation) {
    Bytes bytes = LocationListWriter::expression(Ops{{0xe9, 5, 7, 9}, {DW_OP_deref, 0, 0, 0}}, 8, noBlocks);
    EXPECT_EQ(bytes, (Bytes{0xe9, 5, 7, 9, DW_OP_deref}));
    EXPECT_TRUE(LocationListWriter::expression(Ops{}, 8, noBlocks).empty());
    // Composed values end their pieces with DW_OP_stack_value, a DWARF 4
    // operation, and compilers write GNU ones: the table has both.
    bytes = LocationListWriter::expression(Ops{{DW_OP_lit0, 0, 0, 0}, {DW_OP_stack_value, 0, 0, 0}, {DW_OP_bit_piece, 16, 0, 0},
                                                {DW_OP_GNU_uninit, 0, 0, 0}},
                                           8, noBlocks);
    EXPECT_EQ(bytes, (Bytes{DW_OP_lit0, DW_OP_stack_value, DW_OP_bit_piece, 16, 0, DW_OP_GNU_uninit}));
    // An operation no one knows.
    try {
        LocationListWriter::expression(Ops{{0xe8, 0, 0, 0}}, 8, noBlocks);
        FAIL() << "expected an InputError";
    } catch (const common::InputError& e) {
        EXPECT_STREQ(e.what(), "Cannot emit dwarf opcode.");
    }
}

// Megabytes of lists, some larger than what the writer stores together:
// each list's offset still names its own first entry, and the file gets the
// section whole, in order.
TEST(LocationWriter, ListsOfMegabytesKeepTheirOffsetsAndReachTheFileWhole) {
    LocationListWriter locations;
    std::vector<uint64_t> lows;
    std::vector<uint64_t> offsets;
    for (uint64_t i = 0; i < 4000; ++i) {
        // Every 1000th list holds 24 entries of 60 KB, the rest a few bytes.
        const bool large = i % 1000 == 999;
        const std::vector<LocationOp> ops(large ? 20000 : 1 + i % 40, bregx);
        test_support::PlannedList list;
        for (uint64_t e = 0; e < (large ? 24 : 2); ++e) {
            const uint64_t low = 0x1000 + 64 * i + 2 * e;
            list.push_back(entry(low, low + 1, ops));
        }
        const std::optional<dwarf_output::OutputValue> value = add(locations, DW_AT_location, list, 8);
        ASSERT_TRUE(value);
        lows.push_back(0x1000 + 64 * i);
        offsets.push_back(value->value);
    }
    const Bytes bytes = locations.bytes();
    ASSERT_GT(bytes.size(), 4u << 20);
    for (std::size_t i = 0; i < lows.size(); ++i) {
        ASSERT_LE(offsets[i] + 8, bytes.size());
        uint64_t low = 0;
        for (unsigned b = 0; b < 8; ++b) low |= uint64_t{bytes[offsets[i] + b]} << (8 * b);
        ASSERT_EQ(low, lows[i]) << "list " << i;
    }

    // The input has no .debug_loc: the section is added, then grown.
    test_support::TempDir dir;
    const std::string path = dir.file("out.elf");
    {
        dwarf_info::DwarfReader reader(std::string(LINEMAP_FIXTURE_DIR) + "/accumulate_g2_O0.o");
        reader.read();
        dwarf_output::OutputElf output(path, reader.getElf());
        output.copyInput();
        dwarf_output::SectionSink sink(output);
        locations.writeTo(sink);
        output.finish();
    }
    test_support::ElfFile file(path);
    std::size_t names = 0;
    ASSERT_EQ(elf_getshdrstrndx(file.get(), &names), 0);
    Bytes written;
    for (Elf_Scn* scn = elf_nextscn(file.get(), nullptr); scn != nullptr; scn = elf_nextscn(file.get(), scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr) continue;
        if (std::string(elf_strptr(file.get(), names, header.sh_name)) != ".debug_loc") continue;
        const Elf_Data* data = elf_getdata(scn, nullptr);
        ASSERT_NE(data, nullptr);
        const auto* begin = static_cast<const unsigned char*>(data->d_buf);
        written.assign(begin, begin + data->d_size);
    }
    EXPECT_TRUE(written == bytes) << "written " << written.size() << " of " << bytes.size() << " bytes";
}

}  // namespace
