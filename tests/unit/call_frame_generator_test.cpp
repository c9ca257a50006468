// The call-frame generator: its frame instruction bytes, the choice of
// subprogram per function record, the .debug_frame it lays out, and the
// ties from subprograms to their FDEs in a merged file.
#include <gtest/gtest.h>

#include <dwarf.h>
#include <gelf.h>
#include <libdwarf.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "common/errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/call_frame_generator.h"
#include "dwarf_output/cfi_messages.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/output_elf.h"
#include "support/dwarf_fixture.h"
#include "support/elf_file.h"
#include "support/stand_in_merge.h"
#include "support/temp_dir.h"

namespace {

using cfi::Generator;
using dwarf_info::Attribute;
using dwarf_info::CompilationUnit;
using dwarf_info::Die;
using finalizer_debug_info::FrameInterval;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::FunctionRecordList;
using finalizer_debug_info::SaveRecord;
using Bytes = std::vector<unsigned char>;

// ---------------------------------------------------------------------------
// An independent decoder of the instructions the generator writes, so tests
// can state rules rather than byte soup.

struct Instruction {
    // An opcode with its operands in stream order. An operand the opcode does not have stays 0, so
    // operator== can compare all three fields whatever the opcode.
    uint8_t op = 0;
    uint64_t a = 0;
    uint64_t b = 0;
    bool operator==(const Instruction& o) const { return op == o.op && a == o.a && b == o.b; }
};

// Lets gtest print mismatching instruction lists readably. The opcode is shown in hex and the
// stream is put back to decimal for the operands, since the tests state register numbers in
// decimal.
std::ostream& operator<<(std::ostream& out, const Instruction& i) {
    return out << "{op 0x" << std::hex << int(i.op) << std::dec << ", " << i.a << ", " << i.b << "}";
}

// Gathers seven bits per byte, lowest group first, until a byte without the top bit. For example
// 0xE9 0x09 gives 0x69 + (9 << 7) = 105 + 1152 = 1257. The cast to 64 bits comes before the shift,
// as groups past the fourth would not fit an int.
uint64_t readUleb(common::ByteReader& reader) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = reader.u8();
        value |= uint64_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

// Accepts just the opcodes listed in the switch. DW_CFA_nop is not among them, so this takes
// unpadded instruction bytes; the padded ones read from a section go through paddedEquals instead.
std::vector<Instruction> decode(const Bytes& bytes) {
    common::ByteReader reader(bytes.data(), bytes.size());
    std::vector<Instruction> result;
    while (!reader.atEnd()) {
        Instruction i;
        i.op = reader.u8();
        switch (i.op) {
        // The advance operand is a fixed four-byte word, unlike the ULEB128 operands below. It is
        // kept as stored, in units of the code alignment.
        case DW_CFA_advance_loc4: i.a = reader.u32(); break;
        case DW_CFA_restore_extended:
        case DW_CFA_undefined:
        case DW_CFA_same_value: i.a = readUleb(reader); break;
        case DW_CFA_offset_extended:
        case DW_CFA_register:
        case DW_CFA_def_cfa:
            i.a = readUleb(reader);
            i.b = readUleb(reader);
            break;
        // An unknown opcode has an unknown operand length, so the rest of the stream cannot be
        // split any more. The test is failed and the instructions read so far are returned.
        default: ADD_FAILURE() << "unexpected opcode " << int(i.op); return result;
        }
        result.push_back(i);
    }
    return result;
}

// The delta counts code-alignment units of 4 bytes, not bytes: going from 0x100 to 0x120 is
// advance(8).
Instruction advance(uint32_t delta) { return {DW_CFA_advance_loc4, delta, 0}; }

// A rule for register r followed by the same rule for its eight sub-registers.
void appendRegisterWide(std::vector<Instruction>& out, uint8_t op, uint32_t r) {
    // The sub-registers of r have the eight numbers from 255 + 8 * r, so r = 2 covers 271 to 278.
    // The second operand stays 0 because the opcodes passed here take a single register.
    out.push_back({op, r, 0});
    for (uint32_t k = 0; k < 8; ++k) out.push_back({op, 255 + 8 * r + k, 0});
}

// ---------------------------------------------------------------------------
// Records and a hand-built model.

FunctionRecord record(const std::string& name, uint64_t baseOffset) {
    // Callers vary the name and the base offset and then fill callFrame themselves; the last
    // argument is the same for all records.
    return FunctionRecord(name, baseOffset, 31);
}

// A save of one register in another. regOffset is the register number times 32, so 64 means
// register 2, while reg is a plain register number.
SaveRecord inRegister(uint16_t regOffset, uint16_t reg) {
    SaveRecord save;
    save.regOffset = regOffset;
    save.inRegister = 1;
    save.reg = reg;
    return save;
}

// A save in memory, chosen by leaving inRegister at its default. memoryOffset is in bytes and
// comes out divided by the data alignment of 4, so 40 is written as 10.
SaveRecord inMemory(uint16_t regOffset, uint32_t memoryOffset) {
    SaveRecord save;
    save.regOffset = regOffset;
    save.memoryOffset = memoryOffset;
    return save;
}

// Bounds are relative to the record's baseOffset, unlike the keys of saveMap, which are locations
// already. reg and subReg matter where the interval says which register holds a value: the pair
// (2, 1) becomes 255 + 8 * 2 + 1 = 272.
FrameInterval interval(uint32_t start, uint32_t end, uint16_t reg = 0, uint16_t subReg = 0) {
    FrameInterval result;
    result.start = start;
    result.end = end;
    result.location.reg = reg;
    result.location.subReg = subReg;
    return result;
}

Attribute stringAttribute(CompilationUnit& unit, uint16_t code, const std::string& value) {
    Attribute attribute;
    attribute.code = code;
    attribute.form = DW_FORM_string;
    attribute.setText(unit.bytes, value);
    return attribute;
}

// Builds units and DIEs by hand, without reading a file. unit() must come first, because die() and
// tie() work on units.back(). Units are held by pointer, so the root and the back pointers to the
// unit stay valid when more units are added.
class Model {
public:
    // The root is entered in allDies here, just as die() enters each child, so the flat list holds
    // the same DIEs as the tree. Returning the model allows chaining.
    Model& unit() {
        auto cu = std::make_unique<CompilationUnit>();
        cu->root.tag = DW_TAG_compile_unit;
        cu->root.unit = cu.get();
        cu->allDies.push_back(&cu->root);
        units.push_back(std::move(cu));
        return *this;
    }
    // A child of the last unit's root; an empty linkage name adds none.
    Die& die(uint16_t tag, const std::string& name, const std::string& linkage = "") {
        // Always the last unit added: a DIE for an earlier unit has to be made before the next
        // call of unit().
        CompilationUnit& cu = *units.back();
        Die& child = cu.addChild(cu.root);
        child.tag = tag;
        child.attributes.push_back(stringAttribute(cu, DW_AT_name, name));
        if (!linkage.empty()) child.attributes.push_back(stringAttribute(cu, DW_AT_MIPS_linkage_name, linkage));
        cu.allDies.push_back(&child);
        return child;
    }
    Die& subprogram(const std::string& name, const std::string& linkage = "") {
        return die(DW_TAG_subprogram, name, linkage);
    }
    // Ties `die` to `record` in the last unit, as the rewrite does.
    void tie(Die& die, const FunctionRecord& record) { units.back()->matchedSubprograms.push_back({&die, &record}); }

    // Owns the DIEs that the generator's lookups and ties point to, so the model must outlive the
    // results a test checks.
    Generator::UnitList units;
};

// ---------------------------------------------------------------------------

TEST(CallFrameUleb128, EncodesAndAppends) {
    // The values sit at the edges of the encoding: 127 is the largest that fits one byte and 128
    // the first that needs two. The largest 64-bit value takes nine full groups, 63 bits, and a
    // tenth byte with the one bit left.
    const struct {
        uint64_t value;
        Bytes bytes;
    } cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x01}},
        {1257, {0xE9, 0x09}},
        {~uint64_t{0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}},
    };
    for (const auto& c : cases) {
        // The byte already present shows that the function appends and neither clears nor
        // overwrites what the vector holds.
        Bytes bytes = {0xAA};
        common::appendUleb128(bytes, c.value);
        Bytes expected = {0xAA};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(bytes, expected) << c.value;
    }
}

TEST(CallFrameCie, InitialInstructions) {
    const Bytes bytes = Generator::cieInstructionBytes();
    // The size follows from the rules: 4 bytes for the CFA definition, 128 registers at 2 bytes
    // each, and 1024 sub-registers at 3 bytes each, as 255 to 1278 all need two ULEB128 bytes.
    // That is 4 + 256 + 3072 = 3332.
    ASSERT_EQ(bytes.size(), 3332u);
    // Raw bytes are checked besides the decoded list, so that a mistake shared by encoder and
    // decoder would still show. They hold the CFA rule for 1257 (E9 09), then same_value for
    // register 0 and for its first sub-register 255 (FF 01).
    const Bytes head = {0x0C, 0xE9, 0x09, 0x00, 0x08, 0x00, 0x08, 0xFF, 0x01};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + head.size()), head);

    std::vector<Instruction> expected = {{DW_CFA_def_cfa, 1257, 0}};
    for (uint32_t r = 0; r < 128; ++r) {
        // Register 0 and registers 60 to 125 keep their value across a call; 1 to 59, 126 and 127
        // are undefined in the caller. The sub-registers follow the rule of their register.
        const bool same = r == 0 || (r >= 60 && r <= 125);
        appendRegisterWide(expected, same ? DW_CFA_same_value : DW_CFA_undefined, r);
    }
    EXPECT_EQ(decode(bytes), expected);
}

TEST(CallFrameCie, ReturnAddressRegister) {
    // The flag and the interval are both needed, otherwise the result is 0. Any nonzero flag
    // counts as set, hence the case with 2, and 0x17D is cut to its low byte 0x7D.
    const struct {
        const char* what;
        uint8_t flag;
        std::vector<FrameInterval> intervals;
        uint8_t expected;
    } cases[] = {
        {"flag clear", 0, {interval(0, 4, 0x17D)}, 0},
        {"flag set, no interval", 1, {}, 0},
        {"low 8 bits of the register", 1, {interval(0, 4, 0x17D)}, 0x7D},
        {"first interval only", 2, {interval(0, 4, 9), interval(4, 8, 10)}, 9},
    };
    for (const auto& c : cases) {
        FunctionRecord r = record("f", 0);
        r.callFrame.hasReturnAddress = c.flag;
        r.callFrame.returnAddressIntervals = c.intervals;
        EXPECT_EQ(Generator::returnAddressRegister(r), c.expected) << c.what;
    }
}

TEST(CallFrameFde, SaveInRegisterThenRestore) {
    FunctionRecord r = record("f", 0x100);
    // Each key lists the complete set of saves in force from that location on. The empty set at
    // 0x140 therefore ends the save made at 0x120, which is what produces the restore.
    r.callFrame.saveMap[0x120] = {inRegister(64, 5)};
    r.callFrame.saveMap[0x140] = {};
    uint64_t end = 0;
    const Bytes bytes = Generator::fdeInstructionBytes(r, &end);

    // In the raw bytes, the delta 0x20 / 4 = 8 is a little-endian word, followed by register 2 in
    // register 5. Then comes the first sub-register pair: 8F 02 is 15 + 256 = 271 and A7 02 is 39
    // + 256 = 295.
    const Bytes head = {0x04, 0x08, 0x00, 0x00, 0x00, 0x09, 0x02, 0x05, 0x09, 0x8F, 0x02, 0xA7, 0x02};
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + head.size()), head);

    std::vector<Instruction> expected = {advance(8), {DW_CFA_register, 2, 5}};
    // Sub-registers are paired one to one: 271 = 255 + 8 * 2 goes with 295 = 255 + 8 * 5, and so
    // on through k = 7.
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_register, 271 + k, 295 + k});
    expected.push_back(advance(8));
    appendRegisterWide(expected, DW_CFA_restore_extended, 2);
    EXPECT_EQ(decode(bytes), expected);
    // The end is the location of the last event, here the last save key. The section layout turns
    // it into the length of the FDE.
    EXPECT_EQ(end, 0x140u);
}

TEST(CallFrameFde, SaveInMemoryAdvancesEvenWithoutMoving) {
    FunctionRecord r = record("f", 0);
    // The key equals the base offset, so the delta is 0 and the advance is written all the same.
    // Register 3 lies at 40 / 4 = 10, and each sub-register one unit, 4 bytes, further on.
    r.callFrame.saveMap[0] = {inMemory(3 << 5, 40)};
    std::vector<Instruction> expected = {advance(0), {DW_CFA_offset_extended, 3, 10}};
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_offset_extended, 279 + k, 10 + k});
    // The end location is optional: a null pointer is accepted by callers that need the
    // instructions alone.
    EXPECT_EQ(decode(Generator::fdeInstructionBytes(r, nullptr)), expected);
}

// Only regOffset decides what was added or removed between two keys.
TEST(CallFrameFde, SaveMapDifferencesCompareRegOffsetOnly) {
    FunctionRecord r = record("f", 0);
    r.callFrame.saveMap[0x10] = {inRegister(2 << 5, 5), inMemory(3 << 5, 8)};
    // Register 2 moves from 5 to 7, yet its regOffset is in both sets, so no instruction is
    // expected for it. Register 3 disappears and register 4 is new, stored at 12 / 4 = 3.
    r.callFrame.saveMap[0x20] = {inRegister(2 << 5, 7), inMemory(4 << 5, 12)};
    std::vector<Instruction> expected = {advance(4), {DW_CFA_register, 2, 5}};
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_register, 271 + k, 295 + k});
    expected.push_back({DW_CFA_offset_extended, 3, 2});
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_offset_extended, 279 + k, 2 + k});
    expected.push_back(advance(4));
    // At one key the additions come before the removals, so register 4 is saved before register 3
    // is restored. The order is part of what the comparison checks.
    expected.push_back({DW_CFA_offset_extended, 4, 3});
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_offset_extended, 287 + k, 3 + k});
    appendRegisterWide(expected, DW_CFA_restore_extended, 3);
    EXPECT_EQ(decode(Generator::fdeInstructionBytes(r, nullptr)), expected);
}

TEST(CallFrameFde, CallerFramePointerOnly) {
    FunctionRecord r = record("f", 0x100);
    r.callFrame.hasCallerFramePointer = 1;
    // An interval of no length: its start at 0x108 needs an advance of 2, but its end is at the
    // same location and the restore follows without a second advance.
    r.callFrame.callerFramePointerIntervals = {interval(8, 8, 2, 1)};
    uint64_t end = 0;
    const Bytes bytes = Generator::fdeInstructionBytes(r, &end);
    // EA 09 is 1258, the number of the caller's frame pointer, and 90 02 is 272, sub-register 1 of
    // register 2. It is a single rule, not repeated for eight sub-registers.
    EXPECT_EQ(bytes, (Bytes{0x04, 0x02, 0x00, 0x00, 0x00, 0x09, 0xEA, 0x09, 0x90, 0x02, 0x06, 0xEA, 0x09}));
    EXPECT_EQ(end, 0x108u);
}

TEST(CallFrameFde, FrameIntervalsAroundTheSaveMap) {
    FunctionRecord r = record("f", 0x100);
    r.callFrame.hasCallerFramePointer = 1;
    // Of each interval list just the first entry is used. The second ones here, from 0x40 to 0x50,
    // must leave no trace: the last event stays at 0x130, where the caller's frame pointer
    // interval ends.
    r.callFrame.callerFramePointerIntervals = {interval(0, 0x30, 6, 0), interval(0x40, 0x50, 1, 1)};
    r.callFrame.hasFramePointer = 1;
    r.callFrame.framePointerIntervals = {interval(0x8, 0x20), interval(0x40, 0x50)};
    // This key falls inside both intervals, so the events have to be merged in order of location:
    // 0x100, 0x108, 0x110, 0x120, 0x130. No later key drops the save, hence no restore for
    // register 1.
    r.callFrame.saveMap[0x110] = {inRegister(1 << 5, 9)};
    uint64_t end = 0;
    std::vector<Instruction> expected = {
        advance(0), {DW_CFA_register, 1258, 255 + 48},  // caller's frame pointer in register 6
        advance(2), {DW_CFA_def_cfa, 1258, 0},          // frame pointer from 0x108
        advance(2), {DW_CFA_register, 1, 9},            // save at 0x110
    };
    // 263 is 255 + 8 * 1 and 327 is 255 + 8 * 9, the sub-registers of registers 1 and 9.
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_register, 263 + k, 327 + k});
    expected.push_back(advance(4));  // 0x120: back to the stack pointer
    expected.push_back({DW_CFA_def_cfa, 1257, 0});
    expected.push_back(advance(4));  // 0x130
    expected.push_back({DW_CFA_restore_extended, 1258, 0});
    EXPECT_EQ(decode(Generator::fdeInstructionBytes(r, &end)), expected);
    EXPECT_EQ(end, 0x130u);
}

// Interval bounds plus baseOffset stay 32-bit; save keys are used as they are,
// and a key below the current location wraps the delta.
TEST(CallFrameFde, WrappedDeltas) {
    // The difference is 0xF0 - 0x100 = -16, and -16 / 4 = -4 is stored as 0xFFFFFFFC. Dividing an
    // unsigned 32-bit difference instead would give 0x3FFFFFFC. The empty save set adds nothing
    // after the advance.
    FunctionRecord below = record("f", 0x100);
    below.callFrame.saveMap[0xF0] = {};
    EXPECT_EQ(decode(Generator::fdeInstructionBytes(below, nullptr)),
              (std::vector<Instruction>{advance(0xFFFFFFFC)}));

    // The low half of the base is 0x10, so the interval starts at 0x20 and ends at 0x30, with the
    // carry into the upper half lost. The second advance is then 0x10 / 4 = 4.
    FunctionRecord high = record("f", 0x1'0000'0010);
    high.callFrame.hasFramePointer = 1;
    high.callFrame.framePointerIntervals = {interval(0x10, 0x20)};
    uint64_t end = 0;
    const auto instructions = decode(Generator::fdeInstructionBytes(high, &end));
    // Four instructions are an advance and a CFA rule for each end of the interval. The size is
    // asserted first because the lines below index into the list.
    ASSERT_EQ(instructions.size(), 4u);
    EXPECT_EQ(instructions[1], (Instruction{DW_CFA_def_cfa, 1258, 0}));
    EXPECT_EQ(instructions[2], advance(4));
    EXPECT_EQ(end, 0x30u);  // 0x20 + low 32 bits of baseOffset
}

TEST(CallFrameFde, NoFrameDataOrFlagsWithoutIntervals) {
    FunctionRecord none = record("f", 0x40);
    FunctionRecord flagsOnly = record("f", 0x40);
    flagsOnly.callFrame.hasFramePointer = 1;
    flagsOnly.callFrame.hasCallerFramePointer = 1;
    // A flag without an interval behaves like no flag at all. The end is still set, to the base
    // offset, so such a record gets an FDE of length 0 rather than one with a stray end.
    for (const FunctionRecord* r : {&none, &flagsOnly}) {
        uint64_t end = 0;
        EXPECT_TRUE(Generator::fdeInstructionBytes(*r, &end).empty());
        EXPECT_EQ(end, 0x40u);
    }
}

// The frames go with the rewrite's ties, whatever the names say: a record
// the matcher tied through the finalizer's spelling of a name gets its
// subprogram, one it did not tie (no map, say) gets none even where a name
// is equal, and a record is known by identity, not by value.
TEST(CallFrameSubprogram, FollowsTheTiesOfTheRewrite) {
    // Ties store the addresses of these elements, so the list is complete before the first tie is
    // made.
    FunctionRecordList functions{record("k_a", 0), record("untied", 0x100), record("shared", 0x200),
                                 record("late", 0x300)};
    Model model;
    model.unit();
    Die& spelled = model.subprogram("k.a");
    model.tie(spelled, functions[0]);
    // The DIE has the record's exact name but no tie, so the lookup must return null for
    // functions[1].
    model.subprogram("untied");
    Die& first = model.subprogram("g", "shared");
    model.tie(first, functions[2]);
    model.unit();
    // The same record is tied again in a second unit, and there the name even matches better. The
    // earlier unit must win regardless.
    model.tie(model.subprogram("shared"), functions[2]);
    Die& late = model.subprogram("late_other_name");
    model.tie(late, functions[3]);

    const Generator generator(functions, model.units);
    EXPECT_EQ(generator.findSubprogram(functions[0]), &spelled);
    EXPECT_EQ(generator.findSubprogram(functions[1]), nullptr);
    EXPECT_EQ(generator.findSubprogram(functions[2]), &first);  // the first unit's tie
    EXPECT_EQ(generator.findSubprogram(functions[3]), &late);
    // The copy has the same contents at another address, which is enough for the lookup to miss.
    const FunctionRecord copy = functions[0];
    EXPECT_EQ(generator.findSubprogram(copy), nullptr);
}


// ---------------------------------------------------------------------------
// The section as a whole, read back by a decoder of its own.

struct Cie {
    // Where the entry's length field begins. An FDE's cieOffset is compared with this value, as
    // .debug_frame names a CIE by its offset in the section.
    uint64_t offset = 0;
    std::string augmentation;
    uint64_t codeAlignment = 0;
    int64_t dataAlignment = 0;
    uint64_t returnAddress = 0;
    Bytes instructions;  // with the padding that ends the entry
};

struct Fde {
    // Also the position of the length field; this is the number that DW_AT_MIPS_fde and the
    // generator's ties must hold.
    uint64_t offset = 0;
    uint64_t cieOffset = 0;
    uint64_t initialLocation = 0;
    // The size of the covered range in bytes, not its end.
    uint64_t length = 0;
    Bytes instructions;
};

struct FrameEntries {
    // Each list keeps section order, but the order between CIEs and FDEs is lost; a test that
    // cares about it compares the offsets.
    std::vector<Cie> cies;
    std::vector<Fde> fdes;
};

// Like readUleb, then extends the sign from bit 6 of the last byte. For example 0x7C gives 124 -
// 128 = -4, while 0x04 stays 4. The check on shift avoids shifting by the full width when all 64
// bits were read.
int64_t readSleb(common::ByteReader& reader) {
    int64_t value = 0;
    int shift = 0;
    uint8_t byte = 0;
    do {
        byte = reader.u8();
        value |= int64_t(byte & 0x7f) << shift;
        shift += 7;
    } while ((byte & 0x80) != 0);
    if (shift < 64 && (byte & 0x40) != 0) value |= -(int64_t{1} << shift);
    return value;
}

// Reads 32-bit .debug_frame entries of `addressSize`-byte addresses and
// version 1 CIEs. Every entry, its length field included, must fill a
// multiple of the address size: readers check that.
FrameEntries parseFrameSection(const Bytes& section, unsigned addressSize) {
    FrameEntries entries;
    common::ByteReader reader(section.data(), section.size());
    while (!reader.atEnd()) {
        const uint64_t offset = reader.position();
        const uint32_t length = reader.u32();
        // Lengths from 0xfffffff0 up are reserved in 32-bit DWARF, and 0xffffffff announces a
        // 64-bit length, which this parser does not read.
        EXPECT_LT(length, 0xfffffff0u) << "at " << offset;
        EXPECT_EQ((length + 4) % addressSize, 0u) << "entry at " << offset;
        // Taking the whole entry moves the outer reader to the next one. The inner reader is
        // limited to this entry, so its position also tells where the instructions start.
        const unsigned char* start = reader.take(length);
        common::ByteReader entry(start, length);
        const uint32_t id = entry.u32();
        // In .debug_frame this id marks a CIE. In an FDE the same field is the offset of its CIE.
        if (id == 0xffffffff) {
            Cie cie;
            cie.offset = offset;
            EXPECT_EQ(entry.u8(), 1);
            // The augmentation is a string that ends with a zero byte; the loop consumes that byte
            // without storing it.
            for (char c; (c = char(entry.u8())) != 0;) cie.augmentation += c;
            cie.codeAlignment = readUleb(entry);
            cie.dataAlignment = readSleb(entry);
            // A version 1 CIE stores the return address register in one byte, which is why the
            // generator's choice is cut to 8 bits.
            cie.returnAddress = entry.u8();
            cie.instructions.assign(start + entry.position(), start + length);
            entries.cies.push_back(cie);
        } else {
            Fde fde;
            fde.offset = offset;
            fde.cieOffset = id;
            fde.initialLocation = addressSize == 8 ? entry.u64() : entry.u32();
            fde.length = addressSize == 8 ? entry.u64() : entry.u32();
            fde.instructions.assign(start + entry.position(), start + length);
            entries.fdes.push_back(fde);
        }
    }
    return entries;
}

// `bytes` followed by nothing but DW_CFA_nop padding, less than an address.
bool paddedEquals(const Bytes& padded, const Bytes& bytes, unsigned addressSize) {
    // The size test runs first, so std::equal cannot read past the end of the padded bytes.
    // Requiring less than one address of padding rejects an entry that was filled up further than
    // needed.
    if (padded.size() < bytes.size() || padded.size() - bytes.size() >= addressSize ||
        !std::equal(bytes.begin(), bytes.end(), padded.begin()))
        return false;
    return std::all_of(padded.begin() + bytes.size(), padded.end(), [](unsigned char b) { return b == DW_CFA_nop; });
}

// Entries laid out field by field: the length counts what follows it, and
// padding makes the whole entry a multiple of the address size.
TEST(CallFrameSection, EntryBytes) {
    // A CIE for "k" has 14 bytes before its instructions, so these 4 make 18. That is padded to 24
    // or 20, with a length field of 20 or 16. The FDEs grow from 29 to 32 and from 21 to 24 bytes.
    const Bytes cieInstructions = {0x0C, 0xE9, 0x09, 0x00};
    const Bytes advance2 = {0x04, 0x02, 0x00, 0x00, 0x00};
    const struct {
        const char* what;
        unsigned addressSize;
        bool cie;
        uint64_t initialLocation;
        const Bytes* instructions;
        Bytes expected;
    } cases[] = {
        {"CIE, 8-byte addresses: six nops", 8, true, 0, &cieInstructions,
         {0x14, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x01, 'k', 0, 0x04, 0x04, 0x7d, 0x0c, 0xe9, 0x09, 0x00,
          0, 0, 0, 0, 0, 0}},
        {"CIE, 4-byte addresses: two nops", 4, true, 0, &cieInstructions,
         {0x10, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0x01, 'k', 0, 0x04, 0x04, 0x7d, 0x0c, 0xe9, 0x09, 0x00, 0, 0}},
        {"FDE, 8-byte addresses", 8, false, 0x100, &advance2,
         {0x1c, 0, 0, 0, 0x20, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0x30, 0, 0, 0, 0, 0, 0, 0,
          0x04, 0x02, 0, 0, 0, 0, 0, 0}},
        {"FDE, 4-byte addresses keep the low 32 bits", 4, false, 0x1'0000'0100, &advance2,
         {0x14, 0, 0, 0, 0x20, 0, 0, 0, 0x00, 0x01, 0, 0, 0x30, 0, 0, 0, 0x04, 0x02, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        Bytes section;
        if (c.cie)
            Generator::appendCie(section, "k", 0x7D, *c.instructions, c.addressSize);
        else
            Generator::appendFde(section, 0x20, c.initialLocation, 0x30, *c.instructions, c.addressSize);
        EXPECT_EQ(section, c.expected) << c.what;
    }
    // An FDE already a multiple of the address size gets no padding.
    Bytes aligned;
    // The fields alone are 4 + 4 + 8 + 8 = 24 bytes, and the length field says 20 because it does
    // not count itself.
    Generator::appendFde(aligned, 0, 0, 0, {}, 8);
    EXPECT_EQ(aligned.size(), 24u);
    EXPECT_EQ(aligned[0], 20);

    Bytes far;
    // The CIE offset is stored in a four-byte field. One that does not fit is refused with
    // InputError rather than truncated to 0, which would name another CIE.
    EXPECT_THROW(Generator::appendFde(far, 0x1'0000'0000, 0, 0, {}, 8), common::InputError);
}

TEST(CallFrameSection, OneCieAndOneFdePerTiedRecordCiesFirst) {
    for (unsigned addressSize : {8u, 4u}) {
        SCOPED_TRACE(addressSize);
        Model model;
        model.unit();
        Die& kern = model.subprogram("kern");
        model.subprogram("unmatched");  // named like a record the rewrite did not tie
        model.unit();
        Die& helper = model.subprogram("helper");

        // The list is filled before any tie is made below, because the ties keep the addresses of
        // its elements and further push_back calls could move them.
        FunctionRecordList functions;
        functions.push_back(record("kern", 0x100));
        functions.back().callFrame.hasCallerFramePointer = 1;
        functions.back().callFrame.callerFramePointerIntervals = {interval(8, 8, 2, 1)};
        functions.back().callFrame.hasReturnAddress = 1;
        functions.back().callFrame.returnAddressIntervals = {interval(0, 8, 0x17D)};
        functions.push_back(record("unmatched", 0));
        functions.push_back(record("helper", 0x200));  // no call-frame data
        // Written directly into the first unit, since tie() reaches just the last one.
        model.units[0]->matchedSubprograms.push_back({&kern, &functions[0]});
        model.tie(helper, functions[2]);

        const cfi::FrameSection frames = Generator(functions, model.units).layOut(addressSize);
        const FrameEntries entries = parseFrameSection(frames.bytes, addressSize);
        ASSERT_EQ(entries.cies.size(), 2u);
        ASSERT_EQ(entries.fdes.size(), 2u);
        // The second CIE is the last one, so this comparison shows that no FDE comes before a CIE.
        EXPECT_LT(entries.cies[1].offset, entries.fdes[0].offset);

        const Bytes cieBytes = Generator::cieInstructionBytes();
        EXPECT_EQ(entries.cies[0].augmentation, "kern");
        EXPECT_EQ(entries.cies[1].augmentation, "helper");
        EXPECT_EQ(entries.cies[0].returnAddress, 0x7Du);
        EXPECT_EQ(entries.cies[1].returnAddress, 0u);
        for (const Cie& cie : entries.cies) {
            EXPECT_EQ(cie.codeAlignment, 4u);
            EXPECT_EQ(cie.dataAlignment, 4);
            EXPECT_TRUE(paddedEquals(cie.instructions, cieBytes, addressSize));
        }

        const Fde& kernFde = entries.fdes[0];
        EXPECT_EQ(kernFde.cieOffset, entries.cies[0].offset);
        EXPECT_EQ(kernFde.initialLocation, 0x100u);
        // The last event is at 0x108 and the record starts at 0x100, so the range is 8 bytes long.
        EXPECT_EQ(kernFde.length, 8u);
        EXPECT_TRUE(paddedEquals(kernFde.instructions, Generator::fdeInstructionBytes(functions[0], nullptr),
                                 addressSize));
        const Fde& helperFde = entries.fdes[1];
        EXPECT_EQ(helperFde.cieOffset, entries.cies[1].offset);
        EXPECT_EQ(helperFde.initialLocation, 0x200u);
        // Without call-frame data the end equals the base offset. The record still gets its CIE
        // and FDE, of length 0 and with no instructions but padding.
        EXPECT_EQ(helperFde.length, 0u);
        EXPECT_TRUE(paddedEquals(helperFde.instructions, {}, addressSize));

        ASSERT_EQ(frames.ties.size(), 2u);
        EXPECT_EQ(frames.ties[0].subprogram, &kern);
        EXPECT_EQ(frames.ties[0].fdeOffset, kernFde.offset);
        EXPECT_EQ(frames.ties[1].subprogram, &helper);
        EXPECT_EQ(frames.ties[1].fdeOffset, helperFde.offset);
    }
}

// A DIE holds one DW_AT_MIPS_fde: a second record on the same subprogram
// keeps its own CIE and FDE, and the DIE names the first FDE.
TEST(CallFrameSection, TwoRecordsOnOneSubprogramTieTheFirstFde) {
    Model model;
    model.unit();
    Die& kern = model.subprogram("kern_main");
    // The second record's name differs from the DIE's, so the check on the second CIE shows that
    // the augmentation comes from the record and not from the subprogram.
    FunctionRecordList functions{record("kern_main", 0x10), record("kern", 0)};
    model.tie(kern, functions[0]);
    model.tie(kern, functions[1]);

    const cfi::FrameSection frames = Generator(functions, model.units).layOut(8);
    const FrameEntries entries = parseFrameSection(frames.bytes, 8);
    ASSERT_EQ(entries.cies.size(), 2u);
    ASSERT_EQ(entries.fdes.size(), 2u);
    EXPECT_EQ(entries.cies[1].augmentation, "kern");
    EXPECT_EQ(entries.fdes[1].cieOffset, entries.cies[1].offset);
    // Both records have an FDE in the section, but the single tie names the first.
    ASSERT_EQ(frames.ties.size(), 1u);
    EXPECT_EQ(frames.ties[0].fdeOffset, entries.fdes[0].offset);
}

TEST(CallFrameSection, NothingTiedLaysOutNothing) {
    Model model;
    model.unit();
    model.subprogram("kern");
    // The names are equal, but without a tie the record gets no entry, not even a CIE.
    const FunctionRecordList functions{record("kern", 0)};
    const cfi::FrameSection frames = Generator(functions, model.units).layOut(8);
    EXPECT_TRUE(frames.bytes.empty());
    EXPECT_TRUE(frames.ties.empty());
}

// ---------------------------------------------------------------------------
// The writer's ties in a merged file, read back through libdwarf.

Bytes sectionBytes(const std::string& path, const std::string& wanted) {
    // Returns a copy, because the data libelf hands out belongs to the handle that this object
    // holds. An unreadable file or an absent section gives an empty vector, which the parser turns
    // into no entries.
    test_support::ElfFile file(path);
    std::size_t names = 0;
    if (file.get() == nullptr || elf_getshdrstrndx(file.get(), &names) != 0) return {};
    for (Elf_Scn* scn = elf_nextscn(file.get(), nullptr); scn != nullptr; scn = elf_nextscn(file.get(), scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr) continue;
        const char* name = elf_strptr(file.get(), names, header.sh_name);
        const Elf_Data* data = elf_getdata(scn, nullptr);
        if (name == nullptr || wanted != name || data == nullptr || data->d_buf == nullptr) continue;
        const auto* begin = static_cast<const unsigned char*>(data->d_buf);
        return Bytes(begin, begin + data->d_size);
    }
    return {};
}

// One subprogram as libdwarf reports it. form and fdeOffset mean something just when hasFde is
// set.
struct SubprogramTie {
    std::size_t unit = 0;
    Dwarf_Addr lowPc = 0;
    Dwarf_Addr highPc = 0;
    bool hasFde = false;
    Dwarf_Half form = 0;
    uint64_t fdeOffset = 0;
};

// Every subprogram with native code, in unit and DIE order.
std::vector<SubprogramTie> subprogramTies(const std::string& path) {
    std::vector<SubprogramTie> ties;
    dwarf_info::DwarfFile file(path);
    file.initDwarf();
    Dwarf_Debug debug = file.debug();
    // libdwarf keeps the current unit itself: each header call moves on to the next, and asking
    // for the sibling of a null DIE then gives that unit's root. The loop ends when no further
    // header is returned.
    for (std::size_t unit = 0;; ++unit) {
        Dwarf_Unsigned headerLength = 0, typeOffset = 0, next = 0;
        Dwarf_Half version = 0, addressSize = 0, lengthSize = 0, extensionSize = 0, unitType = 0;
        Dwarf_Off abbreviations = 0;
        Dwarf_Sig8 signature{};
        Dwarf_Error error = nullptr;
        if (dwarf_next_cu_header_d(debug, true, &headerLength, &version, &abbreviations, &addressSize, &lengthSize,
                                   &extensionSize, &signature, &typeOffset, &next, &unitType, &error) != DW_DLV_OK)
            break;
        Dwarf_Die root = nullptr;
        if (dwarf_siblingof_b(debug, nullptr, true, &root, &error) != DW_DLV_OK) break;
        // Walks the tree with a stack instead of recursion. Each DIE taken off adds its first
        // child and its next sibling, so each one is reached by a single path. The root is not
        // asked for siblings.
        std::vector<Dwarf_Die> pending{root};
        while (!pending.empty()) {
            Dwarf_Die die = pending.back();
            pending.pop_back();
            Dwarf_Die child = nullptr;
            if (dwarf_child(die, &child, &error) == DW_DLV_OK) pending.push_back(child);
            Dwarf_Die sibling = nullptr;
            if (die != root && dwarf_siblingof_b(debug, die, true, &sibling, &error) == DW_DLV_OK)
                pending.push_back(sibling);
            Dwarf_Half tag = 0;
            SubprogramTie tie;
            tie.unit = unit;
            Dwarf_Half highForm = 0;
            Dwarf_Form_Class highClass = DW_FORM_CLASS_UNKNOWN;
            // A subprogram without both bounds, such as a declaration or one that was inlined
            // everywhere, has no native code and is left out.
            if (dwarf_tag(die, &tag, &error) != DW_DLV_OK || tag != DW_TAG_subprogram ||
                dwarf_lowpc(die, &tie.lowPc, &error) != DW_DLV_OK ||
                dwarf_highpc_b(die, &tie.highPc, &highForm, &highClass, &error) != DW_DLV_OK)
                continue;
            // From DWARF 4 on, high_pc may be a constant, which is a length counted from low_pc.
            // In address form it is already the end.
            if (highClass == DW_FORM_CLASS_CONSTANT) tie.highPc += tie.lowPc;
            Dwarf_Attribute attribute = nullptr;
            Dwarf_Off offset = 0;
            // All three steps must succeed before hasFde is set. The last one reads the value as a
            // section offset, so a form libdwarf does not take for an offset counts as no tie.
            if (dwarf_attr(die, DW_AT_MIPS_fde, &attribute, &error) == DW_DLV_OK &&
                dwarf_whatform(attribute, &tie.form, &error) == DW_DLV_OK &&
                dwarf_global_formref(attribute, &offset, &error) == DW_DLV_OK) {
                tie.hasFde = true;
                tie.fdeOffset = offset;
            }
            ties.push_back(tie);
        }
    }
    return ties;
}

// Every subprogram that got native code names, in every unit, the FDE that
// starts at its low_pc and covers it, in the form readers take for an
// offset into .debug_frame; no FDE is named twice.
TEST(CallFrameTies, EverySubprogramWithCodeNamesItsFdeInEveryUnit) {
    const struct {
        const char* file;
        std::size_t units;
    } cases[] = {
        {"accumulate_g2_O2.o", 1},
        {"linked_r_3_g2_O0.o", 3},
        {"linked_shared_2_g4_O2.so", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        test_support::TempDir dir;
        const test_support::StandInMerge run = test_support::mergeWithStandInFinalizer(
            LINEMAP_TOOL, dir, std::string(LINEMAP_FIXTURE_DIR) + "/" + c.file, "merged");
        ASSERT_TRUE(run.ok) << run.error;

        const FrameEntries frames = parseFrameSection(sectionBytes(run.output, ".debug_frame"), 8);
        // Points into frames.fdes, which must not change while the map is in use.
        std::map<uint64_t, const Fde*> fdeAt;
        for (const Fde& fde : frames.fdes) fdeAt[fde.offset] = &fde;

        const std::vector<SubprogramTie> ties = subprogramTies(run.output);
        std::set<std::size_t> unitsWithTies;
        std::set<uint64_t> named;
        for (const SubprogramTie& tie : ties) {
            SCOPED_TRACE("subprogram at 0x" + std::to_string(tie.lowPc) + " of unit " + std::to_string(tie.unit));
            ASSERT_TRUE(tie.hasFde);
            EXPECT_EQ(tie.form, DW_FORM_data4);
            const auto fde = fdeAt.find(tie.fdeOffset);
            ASSERT_NE(fde, fdeAt.end()) << "no FDE at " << tie.fdeOffset;
            // The FDE must start at the subprogram's own code; an offset that merely hits some
            // entry is not enough.
            EXPECT_EQ(fde->second->initialLocation, tie.lowPc);
            // The stand-in's frame pointer spans the whole native function.
            EXPECT_EQ(fde->second->length, tie.highPc - tie.lowPc);
            EXPECT_TRUE(named.insert(tie.fdeOffset).second);
            unitsWithTies.insert(tie.unit);
        }
        // Guards against a loop that checked too little: if no subprogram or too few units had
        // code, the checks above would pass without testing anything.
        EXPECT_EQ(unitsWithTies.size(), c.units);
        // Since no FDE is named twice, equal counts mean that none is left without a subprogram.
        EXPECT_EQ(named.size(), frames.fdes.size());
    }
}

// A subprogram tied to a record with frames but outside every unit's tree
// gets no output DIE, so its FDE could be named by nothing: the writer
// refuses the model before it lays out any unit.
TEST(CallFrameTies, SubprogramWithoutOutputDie) {
    test_support::TempDir dir;
    test_support::FixtureReader input("accumulate_g2_O0.o");
    ASSERT_EQ(input.readError(), "");
    dwarf_info::CompilationUnit& unit = *input.reader.units.front();
    // It knows its unit but is never added to the root's children or to allDies, so the writer has
    // no place in the tree from which to make its output DIE.
    Die stray;
    stray.tag = DW_TAG_subprogram;
    stray.unit = &unit;
    FunctionRecordList& functions = input.records;
    ASSERT_TRUE(functions.empty());  // nothing else tied, nothing moves
    functions.push_back(record("kern", 0));
    functions.back().callFrame.hasReturnAddress = 1;
    functions.back().callFrame.returnAddressIntervals = {interval(0, 8, 0x17D)};
    // The address is taken after the record was appended, so the tie points to the element's final
    // place.
    unit.matchedSubprograms.push_back({&stray, &functions[0]});

    dwarf_output::OutputElf output(dir.file("out.elf"), input.reader.getElf());
    output.copyInput();
    dwarf_output::DwarfWriter writer(input.reader.units, functions, output);
    // A plain try block rather than EXPECT_THROW, because the message is compared too: another
    // logic_error from the writer must not pass for this one.
    try {
        writer.writeDebugInfo();
        FAIL() << "no exception";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), cfi::messages::nullOutputDie);
    }
}

}  // namespace
