// Rewriting variable locations into finalizer registers and memory over
// native ranges, with each location builder, on models built in code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "finalizer/function_record.h"
#include "rewrite/location_rewriter.h"
#include "rewrite/top_level_variables.h"
#include "support/case_name.h"
#include "support/model_builder.h"

namespace {

using dwarf_info::Die;
using LocationList = test_support::PlannedList;
using LocationListEntry = test_support::PlannedEntry;
using dwarf_info::LocationOp;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::RegisterMap;
using finalizer_debug_info::VarLocation;
using test_support::address;
using test_support::constant;
using test_support::entry;
using test_support::expression;
using test_support::location;
using test_support::ModelBuilder;
using test_support::name;
using test_support::op;
using test_support::reference;
using test_support::segment;

VarLocation inRegister(uint16_t reg, uint16_t subReg = 0) {
    VarLocation where;
    where.varKind = 2;
    where.storageKind = 2;
    where.reg = reg;
    where.subReg = subReg;
    return where;
}

VarLocation inMemory(uint32_t offset) {
    VarLocation where;
    where.storageKind = 3;
    where.memoryOffset = offset;
    where.highBitClear = 1;
    where.isMemory = 1;
    return where;
}

struct RegisterEntry {
    const char* variable;
    uint64_t start;
    uint64_t end;
    VarLocation where;
};

// A variable inside a subprogram of a unit at `unitLow`, rewritten against
// a record whose index map places front-end positions 0..30 at native
// offsets 0x0..0xf0, 8 bytes per position (with gaps): the keys are where
// front-end instructions start, so the one at 0 runs to 9.
class LocationRewrite : public testing::Test {
protected:
    explicit LocationRewrite(uint32_t producer = dwarf_info::producerVardo) : model(producer) {
        record.indexMap = {{0, 0x0},   {9, 0x48},   {10, 0x50}, {11, 0x58},
                           {19, 0x98}, {20, 0xa0}, {29, 0xe8}, {30, 0xf0}};
        // Translation of addresses uses another map; ranges never do.
        record.offsetMap = {{0, 0x1000}};
        record.activeMap = finalizer_debug_info::ActiveMap::offsetMap;
        model.root().attributes = {address(DW_AT_low_pc, 0)};
        subprogram = &model.add(model.root(), DW_TAG_subprogram);
        variable = &model.add(*subprogram, DW_TAG_variable);
    }

    void registers(const std::vector<RegisterEntry>& entries) {
        for (const RegisterEntry& e : entries) {
            RegisterMap::Entry added;
            added.prefix = e.variable[0];
            added.start = e.start;
            added.end = e.end;
            added.location = e.where;
            record.registerMap.append(e.variable, added);
        }
    }

    LocationList rewrite() {
        dwarf_info::rewriteLocation(*variable, record);
        return test_support::planned(model.unit().operations, variable->findAttribute(DW_AT_location)->locationList());
    }

    // An entry value's own expression, as the reader keeps it: its length and
    // the offset of its bytes in the unit's.
    LocationOp entryValue(const std::vector<unsigned char>& expression) {
        const dwarf_info::ByteRun run = model.unit().bytes.add(expression.data(), expression.size());
        return op(DW_OP_GNU_entry_value, run.length, run.offset);
    }

    std::vector<unsigned char> bytesOf(const LocationOp& entryValueOp) {
        const unsigned char* bytes = model.unit().bytes.find(entryValueOp.operand2, entryValueOp.operand1);
        if (bytes == nullptr) return {};
        return std::vector<unsigned char>(bytes, bytes + entryValueOp.operand1);
    }

    ModelBuilder model;
    FunctionRecord record{"k", 0, 31};
    Die* subprogram = nullptr;
    Die* variable = nullptr;
};

struct RegisterCase {
    const char* what;
    LocationList input;
    std::vector<RegisterEntry> registers;
    LocationList expected;
};

// Printed by its description, not as the bytes of the struct.
void PrintTo(const RegisterCase& c, std::ostream* out) { *out << c.what; }

constexpr uint64_t minus1 = static_cast<uint64_t>(-1);

class RegisterLocations : public LocationRewrite, public testing::WithParamInterface<RegisterCase> {};

TEST_P(RegisterLocations, FollowTheRegisterMap) {
    const RegisterCase& c = GetParam();
    registers(c.registers);
    variable->attributes = {model.name("v"), location(model.unit(), c.input)};
    EXPECT_EQ(rewrite(), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegisterLocations,
    testing::Values(
        RegisterCase{"two ranges in two registers; nothing in between",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 10, inRegister(7)}, {"V5", 20, 30, inRegister(9)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50), entry({op(DW_OP_regx, 9)}, 0xa0, 0xf0)}},
        RegisterCase{"the same register right at the end: one entry",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 10, inRegister(7)}, {"V5", 10, 20, inRegister(7)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0xa0)}},
        RegisterCase{"the same register one instruction past the end: the instruction between holds nothing",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 10, inRegister(7)}, {"V5", 11, 20, inRegister(7)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50), entry({op(DW_OP_regx, 7)}, 0x58, 0xa0)}},
        RegisterCase{"a range that ends inside an instruction ends where the next one starts",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 5, inRegister(7)}, {"V5", 5, 20, inRegister(8)}},
                     // [5, 20) starts inside the instruction at 0, so its
                     // code begins with the one at 9, where [0, 5) ends.
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x48), entry({op(DW_OP_regx, 8)}, 0x48, 0xa0)}},
        RegisterCase{"a range inside one instruction holds no native code",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 4, 8, inRegister(7)}},
                     {}},
        RegisterCase{"no register-map entries: no location at all",
                     {expression({op(DW_OP_reg5)})},
                     {{"V6", 0, 0, inRegister(7)}},
                     {}},
        RegisterCase{"an entry without range holds everywhere; "
                     "a base register's offset is kept beside the finalizer's register",
                     {expression({op(DW_OP_breg5, 16), op(DW_OP_deref)})},
                     {{"V5", 0, 0, inRegister(7)}},
                     {expression({op(DW_OP_bregx, 7, 16), op(DW_OP_deref)})}},
        RegisterCase{"DW_OP_regx names its register in operand 1",
                     {expression({op(DW_OP_regx, 74745)})},
                     {},  // T1 of the built-in entries, register 10243
                     {expression({op(DW_OP_regx, 10243)})}},
        RegisterCase{"a sub-register adds a bit piece",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 0, inRegister(7, 2)}},
                     {expression({op(DW_OP_regx, 7), op(DW_OP_bit_piece, 240, 16)})}},
        RegisterCase{"spilled to memory over [9, 11)",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 9, 11, inMemory(0x10)}},
                     {entry({op(DW_OP_const8u, 0x09FF000000000010ull), op(DW_OP_deref)}, 0x48, 0x58)}},
        RegisterCase{"a base register spilled to memory is read as any spilled register",
                     {expression({op(DW_OP_breg5, 16)})},
                     {{"V5", 0, 0, inMemory(0x10)}},
                     {expression({op(DW_OP_const8u, 0x09FF000000000010ull), op(DW_OP_deref)})}},
        RegisterCase{"no register named and no segment: nothing to build from",
                     {expression({op(DW_OP_fbreg, 8)})},
                     {},
                     {}},
        RegisterCase{"two entries valid everywhere: the later one replaces the earlier one",
                     {expression({op(DW_OP_reg5)}), expression({op(DW_OP_reg6)})},
                     {{"V5", 0, 10, inRegister(7)}, {"V6", 0, 0, inRegister(8)}},
                     // The first entry's register ranges split the list; the
                     // pieces meet again, and the unbounded rest runs to the
                     // native end.
                     {entry({op(DW_OP_regx, 8)}, 0x0, 0xf0)}},
        RegisterCase{"the later entry names no register: the earlier entry's register does not rename it",
                     {expression({op(DW_OP_reg5)}), expression({op(DW_OP_fbreg, 8)})},
                     {{"V5", 0, 0, inRegister(7)}},
                     {}},
        // Descriptions of a list hold over their own positions.
        RegisterCase{"each description over its own positions, in its own register",
                     {entry({op(DW_OP_reg5)}, 0, 10), entry({op(DW_OP_reg6)}, 10, 20),
                      entry({op(DW_OP_GNU_entry_value, 0, 0), op(DW_OP_stack_value)}, 20, 30)},
                     {{"V5", 0, 0, inRegister(7)}, {"V6", 0, 0, inRegister(8)}},
                     // The entry value names no register to rename: nothing
                     // over [20, 30).
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50), entry({op(DW_OP_regx, 8)}, 0x50, 0xa0)}},
        RegisterCase{"a register entry counts only where its description holds",
                     {entry({op(DW_OP_reg6)}, 0, 9), entry({op(DW_OP_reg5)}, 9, 11)},
                     {{"V6", 0, 0, inRegister(8)}, {"V5", 0, 30, inRegister(7)}},
                     // V5's entry does not reach the first description, which
                     // ends where the code of position 9 starts.
                     {entry({op(DW_OP_regx, 8)}, 0x0, 0x48), entry({op(DW_OP_regx, 7)}, 0x48, 0x58)}},
        RegisterCase{"a register entry that only misses the description holds nothing",
                     {entry({op(DW_OP_reg5)}, 0, 10)},
                     {{"V5", 20, 30, inRegister(7)}},
                     {}},
        RegisterCase{"positions no description holds over have no location",
                     {entry({op(DW_OP_reg5)}, 0, 10), entry({op(DW_OP_reg5)}, 20, 30)},
                     {{"V5", 0, 0, inRegister(7)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50), entry({op(DW_OP_regx, 7)}, 0xa0, 0xf0)}},
        RegisterCase{"a later description replaces an earlier one where both hold, its register too",
                     {entry({op(DW_OP_reg5)}, 0, 20), entry({op(DW_OP_reg6)}, 10, 20)},
                     {{"V5", 0, 0, inRegister(7)}},  // V6 has none
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50)}},
        RegisterCase{"a description nested in another splits it into ranges that abut",
                     {entry({op(DW_OP_reg5)}, 0, 30), entry({op(DW_OP_reg6)}, 10, 20)},
                     {{"V5", 0, 0, inRegister(7)}, {"V6", 0, 0, inRegister(8)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50), entry({op(DW_OP_regx, 8)}, 0x50, 0xa0),
                      entry({op(DW_OP_regx, 7)}, 0xa0, 0xf0)}},
        RegisterCase{"a description over no code (a base address selection) replaces nothing",
                     {entry({op(DW_OP_reg5)}, 0, 10), entry({}, ~0ull, ~0ull), entry({op(DW_OP_reg6)}, 10, 20)},
                     {{"V5", 0, 0, inRegister(7)}, {"V6", 0, 0, inRegister(8)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50), entry({op(DW_OP_regx, 8)}, 0x50, 0xa0)}},
        RegisterCase{"spilled within a description's positions",
                     {entry({op(DW_OP_breg5, 4)}, 0, 20)},
                     {{"V5", 0, 10, inRegister(7)}, {"V5", 10, 40, inMemory(0x30)}},
                     {entry({op(DW_OP_bregx, 7, 4)}, 0x0, 0x50),
                      entry({op(DW_OP_const8u, 0x09FF000000000030ull), op(DW_OP_deref)}, 0x50, 0xa0)}},
        // The entries of a register are sorted before they are set over the
        // list; what they leave must stay what setting them in their order
        // left.
        RegisterCase{"entries out of order: as in order",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 20, 30, inRegister(9)}, {"V5", 11, 19, inRegister(8)}, {"V5", 0, 10, inRegister(7)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50), entry({op(DW_OP_regx, 8)}, 0x58, 0x98),
                      entry({op(DW_OP_regx, 9)}, 0xa0, 0xf0)}},
        RegisterCase{"an entry inside an earlier one holds over its own positions",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 0, 20, inRegister(7)}, {"V5", 9, 11, inRegister(9)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x48), entry({op(DW_OP_regx, 9)}, 0x48, 0x58),
                      entry({op(DW_OP_regx, 7)}, 0x58, 0xa0)}},
        RegisterCase{"a later entry over an earlier one replaces it; the pieces that meet are one entry",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 9, 11, inRegister(9)}, {"V5", 0, 20, inRegister(7)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0xa0)}},
        RegisterCase{"overlapping entries out of order: the last one holds where they overlap",
                     {expression({op(DW_OP_reg5)})},
                     {{"V5", 10, 30, inRegister(9)}, {"V5", 0, 11, inRegister(7)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x58), entry({op(DW_OP_regx, 9)}, 0x58, 0xf0)}},
        RegisterCase{"an entry without operations holds nothing", {expression({})}, {}, {}},
        // A value computed from constants alone needs no register.
        RegisterCase{"a constant value is kept as it is",
                     {expression({op(DW_OP_consts, minus1), op(DW_OP_stack_value)})},
                     {},
                     {expression({op(DW_OP_consts, minus1), op(DW_OP_stack_value)})}},
        RegisterCase{"a constant value over its own positions, beside a register",
                     {entry({op(DW_OP_reg5)}, 0, 10), entry({op(DW_OP_lit1), op(DW_OP_lit2), op(DW_OP_plus),
                                                             op(DW_OP_stack_value)}, 10, 20)},
                     {{"V5", 0, 0, inRegister(7)}},
                     {entry({op(DW_OP_regx, 7)}, 0x0, 0x50),
                      entry({op(DW_OP_lit1), op(DW_OP_lit2), op(DW_OP_plus), op(DW_OP_stack_value)}, 0x50, 0xa0)}},
        RegisterCase{"constant pieces and an implicit value",
                     {expression({op(DW_OP_lit3), op(DW_OP_stack_value), op(DW_OP_piece, 4),
                                  op(DW_OP_implicit_value, 0, 0), op(DW_OP_piece, 4)})},
                     {},
                     {expression({op(DW_OP_lit3), op(DW_OP_stack_value), op(DW_OP_piece, 4),
                                  op(DW_OP_implicit_value, 0, 0), op(DW_OP_piece, 4)})}},
        RegisterCase{"a constant without DW_OP_stack_value is an address, which is not kept",
                     {expression({op(DW_OP_const4u, 0x1000)})},
                     {},
                     {}},
        RegisterCase{"a value read from memory is not a constant",
                     {expression({op(DW_OP_lit8), op(DW_OP_deref), op(DW_OP_stack_value)})},
                     {},
                     {}}),
    test_support::nameByWhat);

// Every way of naming front-end register n comes out naming the finalizer's
// register by number; base registers keep their offsets, negative ones too.
struct RegisterNamingCase {
    LocationOp input;
    LocationOp expected;
};

void PrintTo(const RegisterNamingCase& c, std::ostream* out) { dwarf_info::PrintTo(c.input, out); }

class RegisterNaming : public LocationRewrite, public testing::WithParamInterface<RegisterNamingCase> {};

TEST_P(RegisterNaming, NamesTheFinalizersRegister) {
    const RegisterNamingCase& c = GetParam();
    // Front-end register n lives in finalizer register n + 100.
    for (uint16_t n : {0, 5, 31, 40}) registers({{("V" + std::to_string(n)).c_str(), 0, 0, inRegister(n + 100)}});
    variable->attributes = {location(model.unit(), {expression({c.input, op(DW_OP_deref)})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({c.expected, op(DW_OP_deref)})}));
}

constexpr uint64_t minus8 = static_cast<uint64_t>(-8);

INSTANTIATE_TEST_SUITE_P(
    Forms, RegisterNaming,
    testing::Values(RegisterNamingCase{op(DW_OP_reg0), op(DW_OP_regx, 100)},
                    RegisterNamingCase{op(DW_OP_reg5), op(DW_OP_regx, 105)},
                    RegisterNamingCase{op(DW_OP_reg31), op(DW_OP_regx, 131)},
                    RegisterNamingCase{op(DW_OP_regx, 40), op(DW_OP_regx, 140)},
                    RegisterNamingCase{op(DW_OP_breg0, minus8), op(DW_OP_bregx, 100, minus8)},
                    RegisterNamingCase{op(DW_OP_breg5, 16), op(DW_OP_bregx, 105, 16)},
                    RegisterNamingCase{op(DW_OP_breg31, 0), op(DW_OP_bregx, 131, 0)},
                    RegisterNamingCase{op(DW_OP_bregx, 40, 24), op(DW_OP_bregx, 140, 24)},
                    RegisterNamingCase{op(DW_OP_bregx, 5, minus8), op(DW_OP_bregx, 105, minus8)}),
    [](const testing::TestParamInfo<RegisterNamingCase>& info) { return "case" + std::to_string(info.index); });

// The value is in memory exactly where the register entry that holds says
// so, also where a later entry splits an earlier one: V5 is spilled over
// [0, 20) and then in register 9 from 10 on.
TEST_F(LocationRewrite, InMemoryFollowsTheRegisterEntryOfEachPiece) {
    registers({{"V5", 0, 20, inMemory(0x10)}, {"V5", 10, 30, inRegister(9)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg5)})})};
    EXPECT_EQ(rewrite(), (LocationList{
                             // the memory piece split off [0, 20) stays in memory
                             entry({op(DW_OP_const8u, 0x09FF000000000010ull), op(DW_OP_deref)}, 0x0, 0x50),
                             // the register entry's part of [0, 20) is not in
                             // memory, and meets the rest of that entry
                             entry({op(DW_OP_regx, 9)}, 0x50, 0xf0),
                         }));

    // And the other way round: a register piece split off by a memory entry.
    record.registerMap = RegisterMap(31);
    registers({{"V5", 0, 20, inRegister(9)}, {"V5", 10, 30, inMemory(0x20)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg5)})})};
    EXPECT_EQ(rewrite(), (LocationList{
                             entry({op(DW_OP_regx, 9)}, 0x0, 0x50),
                             entry({op(DW_OP_const8u, 0x09FF000000000020ull), op(DW_OP_deref)}, 0x50, 0xf0),
                         }));
}


// The register inside an entry value is the one the front-end register was
// in when the function was entered, whatever holds it later; equal
// descriptions stay equal, so that they still merge.
TEST_F(LocationRewrite, EntryValuesNameTheRegisterHeldOnEntry) {
    registers({{"V3", 0, 0, inRegister(7)}, {"V4", 0, 8, inRegister(300)}, {"V4", 8, 30, inRegister(9)}});
    const std::vector<unsigned char> reg4{DW_OP_reg4};
    const std::vector<unsigned char> regx4{DW_OP_regx, 4};
    for (const auto* nested : {&reg4, &regx4}) {
        const std::vector<LocationOp> ops{op(DW_OP_breg3, 0), entryValue(*nested), op(DW_OP_plus),
                                          op(DW_OP_stack_value)};
        variable->attributes = {location(model.unit(), {entry(ops, 0, 10), entry(ops, 10, 20)})};
        const LocationList rewritten = rewrite();
        ASSERT_EQ(rewritten.size(), 1u);  // [0, 10) and [10, 20) meet
        EXPECT_EQ(rewritten[0].lowPc, 0x0u);
        EXPECT_EQ(rewritten[0].highPc, 0xa0u);
        const std::vector<LocationOp>& out = rewritten[0].ops;
        ASSERT_EQ(out.size(), 4u);
        EXPECT_EQ(out[0], op(DW_OP_bregx, 7, 0));
        EXPECT_EQ(out[1].atom, DW_OP_GNU_entry_value);
        EXPECT_EQ(bytesOf(out[1]), (std::vector<unsigned char>{DW_OP_regx, 0xac, 0x02}));  // ULEB128 300
        EXPECT_EQ(out[2], op(DW_OP_plus));
    }
}

// Where no finalizer register holds all of the front-end register on entry,
// the description holds nothing, also over what an earlier one said.
struct EntryValueCase {
    const char* what;
    std::vector<RegisterEntry> registers;
    std::vector<unsigned char> nested;
};

void PrintTo(const EntryValueCase& c, std::ostream* out) { *out << c.what; }

class UnplacedEntryValues : public LocationRewrite, public testing::WithParamInterface<EntryValueCase> {};

TEST_P(UnplacedEntryValues, HoldNothing) {
    const EntryValueCase& c = GetParam();
    registers({{"V3", 0, 0, inRegister(7)}});
    registers(c.registers);
    variable->attributes = {location(model.unit(), {entry({op(DW_OP_reg3)}, 0, 20),
                                      entry({op(DW_OP_breg3, 0), entryValue(c.nested), op(DW_OP_plus)}, 10, 20)})};
    EXPECT_EQ(rewrite(), (LocationList{entry({op(DW_OP_regx, 7)}, 0x0, 0x50)})) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnplacedEntryValues,
    testing::Values(EntryValueCase{"no register-map entry", {}, {DW_OP_reg4}},
                    EntryValueCase{"held only from a later position", {{"V4", 4, 0, inRegister(9)}}, {DW_OP_reg4}},
                    EntryValueCase{"spilled on entry", {{"V4", 0, 0, inMemory(0x10)}}, {DW_OP_reg4}},
                    EntryValueCase{"in a sub-register on entry", {{"V4", 0, 0, inRegister(9, 2)}}, {DW_OP_reg4}},
                    EntryValueCase{"an expression that is no single register",
                                   {{"V4", 0, 0, inRegister(9)}},
                                   {DW_OP_breg4, 0}}),
    test_support::nameByWhat);

// clang narrows a value through DW_OP_convert to base types; the merged file
// keeps the value without them where they only truncate it to the
// variable's width, which a debugger reading the variable's bytes does too.
struct ConversionCase {
    const char* what;
    uint64_t variableWidth;
    std::vector<uint64_t> conversions;  // the widths converted to, in order; 0: a float
    bool kept;
};

void PrintTo(const ConversionCase& c, std::ostream* out) { *out << c.what; }

class IntegerConversions : public LocationRewrite, public testing::WithParamInterface<ConversionCase> {};

TEST_P(IntegerConversions, AreLeftOutWhereTheyOnlyTruncate) {
    const ConversionCase& c = GetParam();
    auto baseType = [&](uint64_t width, uint64_t encoding) -> Die& {
        Die& type = model.add(model.root(), DW_TAG_base_type);
        type.attributes = {constant(DW_AT_encoding, encoding), constant(DW_AT_byte_size, width)};
        return type;
    };
    Die& own = baseType(c.variableWidth, DW_ATE_signed);
    Die& typedefed = model.add(model.root(), DW_TAG_typedef);
    typedefed.attributes = {reference(DW_AT_type, own)};
    std::vector<LocationOp> ops{op(DW_OP_breg5, 0)};
    for (uint64_t width : c.conversions) {
        const Die& to = width == 0 ? baseType(4, DW_ATE_float) : baseType(width, DW_ATE_unsigned);
        ops.push_back(op(DW_OP_convert, to.cuOffset));
    }
    ops.push_back(op(DW_OP_stack_value));
    model.allDies();
    registers({{"V5", 0, 0, inRegister(7)}});
    variable->attributes = {location(model.unit(), {expression(ops)}), reference(DW_AT_type, typedefed)};
    const LocationList rewritten = rewrite();
    if (c.kept) {
        EXPECT_EQ(rewritten, (LocationList{expression({op(DW_OP_bregx, 7, 0), op(DW_OP_stack_value)})})) << c.what;
    } else {
        // Left for the writer, which drops a description naming an input DIE.
        ASSERT_EQ(rewritten.size(), 1u) << c.what;
        EXPECT_EQ(rewritten[0].ops.size(), ops.size()) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerConversions,
    testing::Values(ConversionCase{"narrowing to the variable's width", 4, {8, 4}, true},
                    ConversionCase{"one conversion to the variable's width", 1, {1}, true},
                    ConversionCase{"twice to the same width", 8, {8, 8}, true},
                    ConversionCase{"widening after narrowing extends the value", 4, {1, 4}, false},
                    ConversionCase{"ending wider than the variable", 4, {8}, false},
                    ConversionCase{"narrower than the variable", 4, {8, 2}, false},
                    ConversionCase{"to a floating-point type", 4, {0}, false}),
    test_support::nameByWhat);

TEST_F(LocationRewrite, RangesAreRelativeToTheUnitAndTheRecordsBase) {
    record.baseOffset = 0x1000;
    model.root().attributes = {address(DW_AT_low_pc, 0x10)};
    registers({{"V5", 20, 30, inRegister(9)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg5)})})};
    EXPECT_EQ(rewrite(), (LocationList{entry({op(DW_OP_regx, 9)}, 0xa0 + 0xff0, 0xf0 + 0xff0)}));
}

// Past the last key of the index map there is no native code: a range that
// ends there runs to the function's native end (its largest offset, where
// its DW_AT_high_pc is), one that starts there holds nothing. Neither may
// begin at all ones, which readers take for a base-address selection, and
// no range runs past the function's end.
TEST_F(LocationRewrite, RangesPastTheLastKeyEndAtTheNativeEnd) {
    registers({{"V5", 25, 40, inRegister(9)}, {"V5", 40, 50, inRegister(8)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg5)})})};
    EXPECT_EQ(rewrite(), (LocationList{entry({op(DW_OP_regx, 9)}, 0xe8, 0xf0)}));

    // The end is the largest offset, wherever its key lies, and moves with
    // the unit and the record's base like every other address.
    record.indexMap = {{0, 0x10}, {5, 0x80}, {9, 0x40}};
    record.baseOffset = 0x1000;
    model.root().attributes = {address(DW_AT_low_pc, 0x100)};
    registers({{"V6", 6, 20, inRegister(9)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg6)})})};
    EXPECT_EQ(rewrite(), (LocationList{entry({op(DW_OP_regx, 9)}, 0x40 + 0xf00, 0x80 + 0xf00)}));

    // A map whose values run backwards gives one instruction, which here
    // lies at the function's end, outside its code: nothing is left.
    record.baseOffset = 0;
    model.root().attributes = {address(DW_AT_low_pc, 0)};
    record.indexMap = {{0, 0x80}, {9, 0x10}};
    registers({{"V7", 0, 10, inRegister(9)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg7)})})};
    EXPECT_EQ(rewrite(), LocationList{});

    // A record without index map has no native code for any range.
    record.indexMap = {};
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg7)})})};
    EXPECT_EQ(rewrite(), LocationList{});
}

// Where the finalizer placed a function's code in another order than the
// front end's, native ranges of front-end intervals can cross; the list
// still says one place per address, the earlier interval's where they do.
TEST_F(LocationRewrite, CodeInAnotherOrderGivesNoOverlappingEntries) {
    record.indexMap = {{0, 0x10}, {5, 0x80}, {9, 0x40}, {12, 0x58}};
    registers({{"V5", 0, 5, inRegister(7)}, {"V5", 5, 9, inRegister(8)}, {"V5", 9, 12, inRegister(9)},
               {"V5", 12, 20, inRegister(7)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg5)})})};
    // [0, 5) is [0x10, 0x80); [5, 9) would start at the function's end
    // (0x80); [9, 12) is [0x40, 0x58) and [12, 20) [0x58, 0x80), both inside
    // the first.
    EXPECT_EQ(rewrite(), (LocationList{entry({op(DW_OP_regx, 7)}, 0x10, 0x80)}));
}

TEST_F(LocationRewrite, DieWithoutLocationIsLeftAloneAlsoWithASegment) {
    variable->attributes = {model.name("v"), segment(model.unit(), {expression({op(DW_OP_regx, 74745)})})};
    dwarf_info::rewriteLocation(*variable, record);
    ASSERT_EQ(variable->attributes.size(), 2u);
    EXPECT_EQ(variable->attributes[1].segmentLocationList().size(), 1u);
}

TEST_F(LocationRewrite, OnlyTheLocationIsReplacedTheSegmentStays) {
    registers({{"V5", 0, 0, inRegister(7)}});
    const LocationList segmentList{expression({op(DW_OP_regx, 74745)})};
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_breg5, 4)})}), segment(model.unit(), segmentList)};
    rewrite();
    EXPECT_EQ(test_support::planned(model.unit().operations, variable->findAttribute(DW_AT_segment)->segmentLocationList()),
              segmentList);
}

// Segment T1 (register 74745) is finalizer register 10243: segment number
// 243 in the tag, and no second register operation.
TEST_F(LocationRewrite, SegmentedBuilderTagsOffsetAndAddress) {
    const uint64_t segmentT = 243ull << 48;
    registers({{"V5", 0, 0, inRegister(7, 2)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_breg5, 0x20)})}),
                            segment(model.unit(), {expression({op(DW_OP_regx, 74745)})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(0xe9, 7, 0x20 | segmentT | 0x0200000000000000ull, 2)})}));

    variable->attributes = {location(model.unit(), {expression({op(DW_OP_addr, 0xFFFF00000000ABCDull), op(DW_OP_plus_uconst, 4)})}),
                            segment(model.unit(), {expression({op(DW_OP_regx, 74745)})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(DW_OP_addr, 0xABCD | segmentT | 0x0400000000000000ull),
                                                   op(DW_OP_plus_uconst, 4)})}));

    // A segment in an ordinary register (V16: register 125, sub-register 4)
    // is read through a base-register operation after the value.
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_bregx, 5, 0x30)})}),
                            segment(model.unit(), {expression({op(DW_OP_reg16)})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(0xe9, 7, 0x30 | 0x0200000000000000ull, 2),
                                                   op(DW_OP_bregx, 125, 4)})}));
}

TEST_F(LocationRewrite, SegmentedBuilderRefusesALocationWithoutOffset) {
    registers({{"V5", 0, 0, inRegister(7)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg5)})}), segment(model.unit(), {expression({op(DW_OP_regx, 74745)})})};
    try {
        rewrite();
        FAIL() << "expected BadDwarf";
    } catch (const dwarf_info::BadDwarf& e) {
        EXPECT_STREQ(e.what(), "Trying to get offset from invalid operation");
    }
}

TEST_F(LocationRewrite, SegmentWithoutRegisterEntriesSkipsTheInterval) {
    registers({{"V5", 0, 0, inRegister(7)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_breg5, 0)})}),
                            segment(model.unit(), {expression({op(DW_OP_regx, 74800)})})};
    EXPECT_EQ(rewrite(), LocationList{});
    // A segment list of one entry without operations counts as no segment.
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_breg5, 0)})}), segment(model.unit(), {expression({})})};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(DW_OP_bregx, 7, 0)})}));
}

TEST_F(LocationRewrite, PointerBuilderJoinsValueAndSegmentRegisters) {
    Die& pointer = model.add(model.root(), DW_TAG_pointer_type);
    registers({{"V5", 0, 0, inRegister(7, 1)}});
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg5)})}), segment(model.unit(), {expression({op(DW_OP_regx, 74745)})}),
                            reference(DW_AT_type, pointer)};
    const LocationList expected{expression({
        op(DW_OP_regx, 7), op(DW_OP_bit_piece, 32, 8), op(DW_OP_lit0), op(DW_OP_stack_value), op(DW_OP_bit_piece, 16),
        op(DW_OP_regx, 10243), op(DW_OP_bit_piece, 8, 0), op(DW_OP_lit2),  // a "T" segment
        op(DW_OP_stack_value), op(DW_OP_bit_piece, 8)})};
    EXPECT_EQ(rewrite(), expected);

    // Found through the abstract origin as well, here a reference type.
    Die& reference = model.add(model.root(), DW_TAG_reference_type);
    Die& origin = model.add(*subprogram, DW_TAG_variable);
    origin.attributes = {test_support::reference(DW_AT_type, reference)};
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_reg5)})}), segment(model.unit(), {expression({op(DW_OP_regx, 74745)})}),
                            test_support::reference(DW_AT_abstract_origin, origin)};
    EXPECT_EQ(rewrite(), expected);
}

class ClangLocationRewrite : public LocationRewrite {
protected:
    ClangLocationRewrite() : LocationRewrite(dwarf_info::producerClang) {}
};

TEST_F(ClangLocationRewrite, SegmentRegisterIsNeverLookedUp) {
    Die& pointer = model.add(model.root(), DW_TAG_pointer_type);
    // T56 (register 74800) has no entries; a Vardo C unit would drop the
    // variable, clang's segment is taken as it is.
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_addr, 0x40)})}),
                            segment(model.unit(), {expression({op(DW_OP_regx, 74800)})}), reference(DW_AT_type, pointer)};
    EXPECT_EQ(rewrite(), (LocationList{expression({
                             op(DW_OP_const4u, 0x40), op(DW_OP_stack_value), op(DW_OP_bit_piece, 32), op(DW_OP_lit0),
                             op(DW_OP_stack_value), op(DW_OP_bit_piece, 16), op(DW_OP_const2u, 56),
                             op(DW_OP_stack_value), op(DW_OP_bit_piece, 8), op(DW_OP_lit2), op(DW_OP_stack_value),
                             op(DW_OP_bit_piece, 8)})}));
    // A constant segment serves as well; a segment register outside the
    // "T" range does not.
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_addr, 0x40)})}),
                            segment(model.unit(), {expression({op(DW_OP_const1u, 3)})}), reference(DW_AT_type, pointer)};
    EXPECT_EQ(rewrite().at(0).ops.at(6), op(DW_OP_const2u, 3));
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_addr, 0x40)})}),
                            segment(model.unit(), {expression({op(DW_OP_regx, 73728)})}), reference(DW_AT_type, pointer)};
    EXPECT_EQ(rewrite(), LocationList{});
}

// Before DWARF 4 there is no DW_OP_stack_value, and clang writes a constant
// value as the bare computation; later versions would read that as an
// address, so the value is said as DWARF 4 says it, piece by piece.
TEST_F(ClangLocationRewrite, ADwarf2ConstantIsAValue) {
    const LocationList bare{expression({op(DW_OP_consts, 0)})};
    const LocationList pieces{expression({op(DW_OP_reg5), op(DW_OP_piece, 4), op(DW_OP_lit1), op(DW_OP_piece, 4)})};
    for (uint16_t version : {2, 3, 4}) {
        SCOPED_TRACE(version);
        model.unit().version = version;
        variable->attributes = {location(model.unit(), bare)};
        const LocationList value{expression({op(DW_OP_consts, 0), op(DW_OP_stack_value)})};
        EXPECT_EQ(rewrite(), version < 4 ? value : LocationList{});
    }
    // Only the pieces computed from constants alone become values.
    model.unit().version = 2;
    registers({{"V5", 0, 0, inRegister(7)}});
    variable->attributes = {location(model.unit(), pieces)};
    const LocationList rewritten = rewrite();
    ASSERT_EQ(rewritten.size(), 1u);
    EXPECT_EQ(rewritten[0].ops, (std::vector<LocationOp>{op(DW_OP_regx, 7), op(DW_OP_piece, 4), op(DW_OP_lit1),
                                                         op(DW_OP_stack_value), op(DW_OP_piece, 4)}));
}

TEST_F(ClangLocationRewrite, SamplerAddressCarriesItsSegment) {
    Die& sampler = model.add(model.root(), DW_TAG_base_type);
    sampler.attributes = {model.name("opencl_sampler_t")};
    variable->attributes = {location(model.unit(), {expression({op(DW_OP_addr, 0xAA0000001234ull)})}),
                            segment(model.unit(), {expression({op(DW_OP_regx, 73728 + 5)})}), reference(DW_AT_type, sampler)};
    EXPECT_EQ(rewrite(), (LocationList{expression({op(DW_OP_addr, (5ull << 48) | 0xAA0000001234ull |
                                                                          0x0100000000000000ull)})}));
    // Only a single DW_OP_addr can be a sampler's location.
    variable->attributes[0] = location(model.unit(), {expression({op(DW_OP_addr, 0x1234), op(DW_OP_deref)})});
    EXPECT_EQ(rewrite(), LocationList{});
    // A base type of another name goes to the segmented builder, which
    // needs the segment register clang does not look up.
    sampler.attributes = {model.name("opencl_sampler")};
    variable->attributes[0] = location(model.unit(), {expression({op(DW_OP_addr, 0x1234)})});
    EXPECT_EQ(rewrite(), LocationList{});
}

// A rewritten list takes the room of the one it replaces where it fits: as
// long, shorter, longer (memory), split into more descriptions, or gone.
// The lists around it, laid out right before and after it, read as they did.
TEST_F(LocationRewrite, ARewrittenListLeavesItsNeighboursAlone) {
    const RegisterCase cases[] = {
        {"as long", {expression({op(DW_OP_reg5)})}, {{"V5", 0, 0, inRegister(7)}},
         {expression({op(DW_OP_regx, 7)})}},
        {"shorter", {expression({op(DW_OP_lit1), op(DW_OP_lit2), op(DW_OP_plus), op(DW_OP_stack_value)})}, {},
         {expression({op(DW_OP_lit1), op(DW_OP_lit2), op(DW_OP_plus), op(DW_OP_stack_value)})}},
        {"longer", {expression({op(DW_OP_reg5)})}, {{"V5", 0, 0, inMemory(0x30)}},
         {expression({op(DW_OP_const8u, 0x09FF000000000030ull), op(DW_OP_deref)})}},
        {"split", {entry({op(DW_OP_reg5)}, 0, 30)},
         {{"V5", 0, 10, inRegister(7)}, {"V5", 10, 20, inRegister(8, 2)}, {"V5", 20, 30, inRegister(9)}},
         {entry({op(DW_OP_regx, 7)}, 0x0, 0x50), entry({op(DW_OP_regx, 8), op(DW_OP_bit_piece, 240, 16)}, 0x50, 0xa0),
          entry({op(DW_OP_regx, 9)}, 0xa0, 0xf0)}},
        {"gone", {expression({op(DW_OP_reg5)})}, {}, {}},
    };
    const LocationList before{entry({op(DW_OP_reg3), op(DW_OP_piece, 4)}, 0, 10)};
    const LocationList after{expression({op(DW_OP_fbreg, 8), op(DW_OP_deref)})};
    const FunctionRecord blank = record;
    for (const RegisterCase& c : cases) {
        ModelBuilder unit;
        unit.root().attributes = {address(DW_AT_low_pc, 0)};
        Die& function = unit.add(unit.root(), DW_TAG_subprogram);
        Die& first = unit.add(function, DW_TAG_variable);
        Die& rewritten = unit.add(function, DW_TAG_variable);
        Die& last = unit.add(function, DW_TAG_variable);
        first.attributes = {location(unit.unit(), before)};
        rewritten.attributes = {location(unit.unit(), c.input)};
        last.attributes = {location(unit.unit(), after)};
        record = blank;
        registers(c.registers);
        dwarf_info::rewriteLocation(rewritten, record);
        const auto read = [&](const Die& die) {
            return test_support::planned(unit.unit().operations, die.attributes[0].locationList());
        };
        EXPECT_EQ(read(rewritten), c.expected) << c.what;
        EXPECT_EQ(read(first), before) << c.what;
        EXPECT_EQ(read(last), after) << c.what;
    }
}

TEST_F(LocationRewrite, SubtreeRewritesDescendantsButNotTheDieItself) {
    registers({{"V5", 0, 0, inRegister(7)}});
    const LocationList input{expression({op(DW_OP_reg5)})};
    const LocationList rewritten{expression({op(DW_OP_regx, 7)})};
    subprogram->attributes = {location(model.unit(), input)};
    variable->attributes = {location(model.unit(), input)};
    Die& block = model.add(*subprogram, DW_TAG_lexical_block);
    block.attributes = {location(model.unit(), input)};
    Die& nested = model.add(block, DW_TAG_variable);
    nested.attributes = {location(model.unit(), input)};

    dwarf_info::rewriteSubtreeLocations(*subprogram, record);
    EXPECT_EQ(test_support::planned(model.unit().operations, subprogram->attributes[0].locationList()), input);
    EXPECT_EQ(test_support::planned(model.unit().operations, variable->attributes[0].locationList()), rewritten);
    EXPECT_EQ(test_support::planned(model.unit().operations, block.attributes[0].locationList()), rewritten);
    EXPECT_EQ(test_support::planned(model.unit().operations, nested.attributes[0].locationList()), rewritten);
}

// The rule read position by position: at each front-end position the last
// description that holds there counts, and of its register's entries the
// last one that holds there; a position keeps its own native instruction
// (the index map places position p at 8 * p).
struct HeldEntry {
    uint64_t start, end;  // end 0: unbounded
    uint16_t reg;
    bool holds(uint64_t p) const { return start <= p && (end == 0 || p < end); }
};

struct PositionDescription {
    uint64_t lowPc, highPc;  // both 0: everywhere
    uint64_t frontEnd;       // DW_OP_regx positionRegisters + frontEnd
};

constexpr uint64_t positionRegisters = 100;
constexpr uint64_t rulePositions = 30;

void placeEachPositionAtItsOwnInstruction(FunctionRecord& record) {
    record.indexMap = {};
    for (uint32_t p = 0; p <= rulePositions; ++p) record.indexMap.assign(p, 8 * p);
}

LocationList asList(const std::vector<PositionDescription>& descriptions) {
    LocationList list;
    for (const PositionDescription& d : descriptions) {
        list.push_back(entry({op(DW_OP_regx, positionRegisters + d.frontEnd)}, d.lowPc, d.highPc));
    }
    return list;
}

LocationList lastAtEachPosition(const std::vector<PositionDescription>& descriptions,
                                const std::vector<std::vector<HeldEntry>>& held) {
    LocationList expected;
    for (uint64_t p = 0; p < rulePositions; ++p) {
        const PositionDescription* counts = nullptr;
        for (const PositionDescription& d : descriptions) {
            if ((d.lowPc == 0 && d.highPc == 0) || (d.lowPc <= p && p < d.highPc)) counts = &d;
        }
        const HeldEntry* in = nullptr;
        if (counts != nullptr && counts->frontEnd < held.size()) {
            for (const HeldEntry& h : held[counts->frontEnd]) {
                if (h.holds(p)) in = &h;
            }
        }
        if (in == nullptr) continue;
        const std::vector<LocationOp> ops{op(DW_OP_regx, in->reg)};
        if (!expected.empty() && expected.back().highPc == 8 * p && expected.back().ops == ops) {
            expected.back().highPc += 8;
        } else {
            expected.push_back(entry(ops, 8 * p, 8 * p + 8));
        }
    }
    return expected;
}

// A later description replaces an earlier one wherever both hold, whichever
// starts first: one that starts before earlier ones and runs into them
// leaves nothing of theirs behind, also in the gaps between them and where
// its own register's entries cut it.
struct LastDescriptionCase {
    const char* what;
    std::vector<PositionDescription> descriptions;
    std::vector<std::vector<HeldEntry>> held;  // by front-end register
};

void PrintTo(const LastDescriptionCase& c, std::ostream* out) { *out << c.what; }

class LastDescriptionAtEachPosition : public LocationRewrite,
                                      public testing::WithParamInterface<LastDescriptionCase> {};

TEST_P(LastDescriptionAtEachPosition, HoldsWhateverTheOrderOfStarts) {
    const LastDescriptionCase& c = GetParam();
    placeEachPositionAtItsOwnInstruction(record);
    for (std::size_t r = 0; r < c.held.size(); ++r) {
        const std::string name = "V" + std::to_string(positionRegisters + r);
        for (const HeldEntry& h : c.held[r]) registers({{name.c_str(), h.start, h.end, inRegister(h.reg)}});
    }
    variable->attributes = {location(model.unit(), asList(c.descriptions))};
    EXPECT_EQ(rewrite(), lastAtEachPosition(c.descriptions, c.held)) << c.what;
}

// Registers 0, 1, 2, 3 hold everywhere in 10, 11, 12, 13.
const std::vector<std::vector<HeldEntry>> everywhere{{{0, 0, 10}}, {{0, 0, 11}}, {{0, 0, 12}}, {{0, 0, 13}}};

INSTANTIATE_TEST_SUITE_P(
    Cases, LastDescriptionAtEachPosition,
    testing::Values(
        LastDescriptionCase{"a later one that starts before an earlier one and covers it", {{7, 17, 0}, {0, 20, 1}},
                            everywhere},
        LastDescriptionCase{"a later one everywhere over an earlier bounded one", {{7, 17, 0}, {0, 0, 1}},
                            everywhere},
        LastDescriptionCase{"a later one that starts before and ends inside", {{7, 17, 0}, {0, 10, 1}}, everywhere},
        LastDescriptionCase{"a later one that starts inside and ends past", {{7, 17, 0}, {10, 25, 1}}, everywhere},
        LastDescriptionCase{"a later one inside an earlier one everywhere", {{0, 0, 0}, {10, 20, 1}}, everywhere},
        LastDescriptionCase{"a later one that starts after and misses", {{10, 20, 0}, {0, 5, 1}}, everywhere},
        LastDescriptionCase{"a later one over the gaps between several earlier ones",
                            {{3, 6, 0}, {10, 12, 1}, {20, 25, 2}, {0, 30, 3}},
                            everywhere},
        LastDescriptionCase{"a later one from before several earlier ones into the last of them",
                            {{3, 6, 0}, {10, 12, 1}, {20, 25, 2}, {1, 22, 3}},
                            everywhere},
        LastDescriptionCase{"each one starting before the one before it", {{20, 30, 0}, {10, 25, 1}, {0, 15, 2}},
                            everywhere},
        LastDescriptionCase{"a later one whose register has no entries leaves nothing of the earlier one",
                            {{7, 17, 0}, {0, 20, 1}},
                            {{{0, 0, 10}}, {}}},
        LastDescriptionCase{"where a later one's register is held nowhere, the earlier one does not show through",
                            {{7, 17, 0}, {0, 20, 1}},
                            {{{0, 0, 10}}, {{0, 10, 20}, {12, 20, 21}}}},
        LastDescriptionCase{"register entries over the gaps and the earlier ones a later description covers",
                            {{3, 6, 0}, {20, 25, 1}, {0, 30, 2}},
                            {{{0, 0, 10}}, {{0, 0, 11}}, {{0, 4, 20}, {4, 21, 21}, {21, 0, 22}}}},
        LastDescriptionCase{"register entries out of order over a later description that starts first",
                            {{15, 25, 0}, {0, 20, 1}},
                            {{{0, 0, 10}}, {{10, 30, 20}, {0, 12, 21}}}},
        LastDescriptionCase{"an earlier one's register entries do not reach past a later one's",
                            {{0, 0, 0}, {5, 15, 1}},
                            {{{0, 8, 10}, {8, 0, 11}}, {{9, 12, 20}}}}),
    test_support::nameByWhat);

// Subprograms' variables, rewritten one after another, against the rule
// read position by position. Random descriptions in any order of their
// starts and overlapping register entries, several variables of one
// subprogram sharing registers, so that whatever one variable's rewrite
// leaves behind would show in the next one's. The lists keep no spare
// capacity.
TEST_F(LocationRewrite, SubtreesFollowTheLastDescriptionAndEntryAtEachPosition) {
    placeEachPositionAtItsOwnInstruction(record);
    // One rewriter for every trial, as for the subprograms of a unit: the
    // register lists it found for one function must not serve the next.
    dwarf_info::SubtreeLocationRewriter rewriter;
    std::mt19937 random(7);
    auto below = [&](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
    for (int trial = 0; trial < 40; ++trial) {
        record.registerMap = RegisterMap(31);
        // More registers than a function's variables usually name, the
        // first four named most; none of them one of the built-in entries.
        constexpr uint64_t registerCount = 48;
        auto someRegister = [&] { return below(2) == 0 ? below(4) : below(registerCount); };
        std::vector<std::vector<HeldEntry>> held(registerCount);
        for (uint64_t r = 0; r + 1 < registerCount; ++r) {  // the last one has no entries
            const uint64_t count = 1 + below(4);
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t start = below(rulePositions);
                // Now and then empty or unbounded.
                const uint64_t end =
                    below(6) == 0 ? (start == 0 ? 1 + below(rulePositions) : 0) : 1 + below(rulePositions);
                const HeldEntry h{start, end, static_cast<uint16_t>(100 + 10 * r + i)};
                held[r].push_back(h);
                registers({{("V" + std::to_string(positionRegisters + r)).c_str(), h.start, h.end,
                            inRegister(h.reg)}});
            }
        }
        Die& function = model.add(model.root(), DW_TAG_subprogram);
        std::vector<std::pair<Die*, std::vector<PositionDescription>>> variables;
        for (int v = 0; v < 16; ++v) {
            // Bounded descriptions that may overlap, half the time in the
            // order of their starts, as most lists come; now and then after
            // or before one that holds everywhere.
            std::vector<PositionDescription> descriptions;
            for (uint64_t d = 1 + below(4); d > 0; --d) {
                const uint64_t low = below(rulePositions);
                descriptions.push_back({low, low + 1 + below(rulePositions - low), someRegister()});
            }
            if (below(2) == 0) {
                std::sort(descriptions.begin(), descriptions.end(),
                          [](const PositionDescription& a, const PositionDescription& b) { return a.lowPc < b.lowPc; });
            }
            const uint64_t everywhereAt = below(6);
            if (everywhereAt <= descriptions.size()) {
                descriptions.insert(descriptions.begin() + static_cast<std::ptrdiff_t>(everywhereAt),
                                    {0, 0, someRegister()});
            }
            Die& variable = model.add(function, DW_TAG_variable);
            variable.attributes = {location(model.unit(), asList(descriptions))};
            variables.emplace_back(&variable, descriptions);
        }

        rewriter.rewrite(function, record);
        for (const auto& [variable, descriptions] : variables) {
            const dwarf_info::LocationList& rewritten = variable->findAttribute(DW_AT_location)->locationList();
            ASSERT_EQ(test_support::planned(model.unit().operations, rewritten), lastAtEachPosition(descriptions, held))
                << "trial " << trial;
            // Held until the writer reads it: no room to spare.
            EXPECT_EQ(rewritten.capacity(), rewritten.size());
        }
    }
}

TEST(TopLevelVariables, RewrittenAgainstTheDummyRecord) {
    ModelBuilder model;
    const LocationList input{expression({op(DW_OP_reg16)})};
    Die& global = model.add(model.root(), DW_TAG_variable);
    global.attributes = {location(model.unit(), input)};
    Die& member = model.add(global, DW_TAG_variable);  // not a direct child of the root
    member.attributes = {location(model.unit(), input)};
    Die& function = model.add(model.root(), DW_TAG_subprogram);
    function.attributes = {location(model.unit(), input)};

    dwarf_info::rewriteTopLevelVariables(model.root(), 31);
    // The dummy record knows only the built-in entries: V16 is register 125,
    // sub-register 4.
    EXPECT_EQ(test_support::planned(model.unit().operations, global.attributes[0].locationList()),
              (LocationList{expression({op(DW_OP_regx, 125), op(DW_OP_bit_piece, 224, 32)})}));
    EXPECT_EQ(test_support::planned(model.unit().operations, member.attributes[0].locationList()), input);
    EXPECT_EQ(test_support::planned(model.unit().operations, function.attributes[0].locationList()), input);

    const FunctionRecord dummy = dwarf_info::makeDummyRecord(30);
    EXPECT_EQ(dummy.name, "dummy");
    EXPECT_EQ(dummy.baseOffset, 0u);
    EXPECT_EQ(dummy.registerMapVersion, 30u);
    EXPECT_EQ(dummy.activeMap, finalizer_debug_info::ActiveMap::none);
}

}  // namespace
