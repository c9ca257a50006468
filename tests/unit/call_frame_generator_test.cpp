// The call-frame generator: its frame instruction bytes, the choice of
// subprogram per function record, and the .debug_frame a real producer
// writes from them.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <cstdint>
#include <algorithm>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"
#include "dwarf_output/call_frame_generator.h"
#include "dwarf_output/cfi_messages.h"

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
    uint8_t op = 0;
    uint64_t a = 0;
    uint64_t b = 0;
    bool operator==(const Instruction& o) const { return op == o.op && a == o.a && b == o.b; }
};

std::ostream& operator<<(std::ostream& out, const Instruction& i) {
    return out << "{op 0x" << std::hex << int(i.op) << std::dec << ", " << i.a << ", " << i.b << "}";
}

uint64_t readUleb(common::ByteReader& reader) {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
        const uint8_t byte = reader.u8();
        value |= uint64_t(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) return value;
    }
}

std::vector<Instruction> decode(const Bytes& bytes) {
    common::ByteReader reader(bytes.data(), bytes.size());
    std::vector<Instruction> result;
    while (!reader.atEnd()) {
        Instruction i;
        i.op = reader.u8();
        switch (i.op) {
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
        default: ADD_FAILURE() << "unexpected opcode " << int(i.op); return result;
        }
        result.push_back(i);
    }
    return result;
}

Instruction advance(uint32_t delta) { return {DW_CFA_advance_loc4, delta, 0}; }

// A rule for register r followed by the same rule for its eight sub-registers.
void appendRegisterWide(std::vector<Instruction>& out, uint8_t op, uint32_t r) {
    out.push_back({op, r, 0});
    for (uint32_t k = 0; k < 8; ++k) out.push_back({op, 255 + 8 * r + k, 0});
}

// ---------------------------------------------------------------------------
// Records and a hand-built model.

FunctionRecord record(const std::string& name, uint64_t baseOffset) {
    return FunctionRecord(name, baseOffset, 31);
}

SaveRecord inRegister(uint16_t regOffset, uint16_t reg) {
    SaveRecord save;
    save.regOffset = regOffset;
    save.inRegister = 1;
    save.reg = reg;
    return save;
}

SaveRecord inMemory(uint16_t regOffset, uint32_t memoryOffset) {
    SaveRecord save;
    save.regOffset = regOffset;
    save.memoryOffset = memoryOffset;
    return save;
}

FrameInterval interval(uint32_t start, uint32_t end, uint16_t reg = 0, uint16_t subReg = 0) {
    FrameInterval result;
    result.start = start;
    result.end = end;
    result.location.reg = reg;
    result.location.subReg = subReg;
    return result;
}

Attribute stringAttribute(uint16_t code, const std::string& value) {
    Attribute attribute;
    attribute.code = code;
    attribute.form = DW_FORM_string;
    attribute.formClass = dwarf_info::classString;
    attribute.string = value;
    return attribute;
}

class Model {
public:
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
        CompilationUnit& cu = *units.back();
        auto child = std::make_unique<Die>();
        child->tag = tag;
        child->unit = &cu;
        child->parent = &cu.root;
        child->attributes.push_back(stringAttribute(DW_AT_name, name));
        if (!linkage.empty()) child->attributes.push_back(stringAttribute(DW_AT_MIPS_linkage_name, linkage));
        Die& result = *child;
        cu.allDies.push_back(child.get());
        cu.root.children.push_back(std::move(child));
        return result;
    }
    Die& subprogram(const std::string& name, const std::string& linkage = "") {
        return die(DW_TAG_subprogram, name, linkage);
    }
    // Ties `die` to `record` in the last unit, as the rewrite does.
    void tie(Die& die, const FunctionRecord& record) { units.back()->matchedSubprograms.push_back({&die, &record}); }

    Generator::UnitList units;
};

// ---------------------------------------------------------------------------

TEST(CallFrameUleb128, EncodesAndAppends) {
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
        Bytes bytes = {0xAA};
        common::appendUleb128(bytes, c.value);
        Bytes expected = {0xAA};
        expected.insert(expected.end(), c.bytes.begin(), c.bytes.end());
        EXPECT_EQ(bytes, expected) << c.value;
    }
}

TEST(CallFrameCie, InitialInstructions) {
    const Bytes bytes = Generator::cieInstructionBytes();
    ASSERT_EQ(bytes.size(), 3332u);
    const Bytes head = {0x0C, 0xE9, 0x09, 0x00, 0x08, 0x00, 0x08, 0xFF, 0x01};
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + head.size()), head);

    std::vector<Instruction> expected = {{DW_CFA_def_cfa, 1257, 0}};
    for (uint32_t r = 0; r < 128; ++r) {
        const bool same = r == 0 || (r >= 60 && r <= 125);
        appendRegisterWide(expected, same ? DW_CFA_same_value : DW_CFA_undefined, r);
    }
    EXPECT_EQ(decode(bytes), expected);
}

TEST(CallFrameCie, ReturnAddressRegister) {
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
    r.callFrame.saveMap[0x120] = {inRegister(64, 5)};
    r.callFrame.saveMap[0x140] = {};
    uint64_t end = 0;
    const Bytes bytes = Generator::fdeInstructionBytes(r, &end);

    const Bytes head = {0x04, 0x08, 0x00, 0x00, 0x00, 0x09, 0x02, 0x05, 0x09, 0x8F, 0x02, 0xA7, 0x02};
    ASSERT_GE(bytes.size(), head.size());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + head.size()), head);

    std::vector<Instruction> expected = {advance(8), {DW_CFA_register, 2, 5}};
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_register, 271 + k, 295 + k});
    expected.push_back(advance(8));
    appendRegisterWide(expected, DW_CFA_restore_extended, 2);
    EXPECT_EQ(decode(bytes), expected);
    EXPECT_EQ(end, 0x140u);
}

TEST(CallFrameFde, SaveInMemoryAdvancesEvenWithoutMoving) {
    FunctionRecord r = record("f", 0);
    r.callFrame.saveMap[0] = {inMemory(3 << 5, 40)};
    std::vector<Instruction> expected = {advance(0), {DW_CFA_offset_extended, 3, 10}};
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_offset_extended, 279 + k, 10 + k});
    EXPECT_EQ(decode(Generator::fdeInstructionBytes(r, nullptr)), expected);
}

// Only regOffset decides what was added or removed between two keys.
TEST(CallFrameFde, SaveMapDifferencesCompareRegOffsetOnly) {
    FunctionRecord r = record("f", 0);
    r.callFrame.saveMap[0x10] = {inRegister(2 << 5, 5), inMemory(3 << 5, 8)};
    r.callFrame.saveMap[0x20] = {inRegister(2 << 5, 7), inMemory(4 << 5, 12)};
    std::vector<Instruction> expected = {advance(4), {DW_CFA_register, 2, 5}};
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_register, 271 + k, 295 + k});
    expected.push_back({DW_CFA_offset_extended, 3, 2});
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_offset_extended, 279 + k, 2 + k});
    expected.push_back(advance(4));
    expected.push_back({DW_CFA_offset_extended, 4, 3});
    for (uint32_t k = 0; k < 8; ++k) expected.push_back({DW_CFA_offset_extended, 287 + k, 3 + k});
    appendRegisterWide(expected, DW_CFA_restore_extended, 3);
    EXPECT_EQ(decode(Generator::fdeInstructionBytes(r, nullptr)), expected);
}

TEST(CallFrameFde, CallerFramePointerOnly) {
    FunctionRecord r = record("f", 0x100);
    r.callFrame.hasCallerFramePointer = 1;
    r.callFrame.callerFramePointerIntervals = {interval(8, 8, 2, 1)};
    uint64_t end = 0;
    const Bytes bytes = Generator::fdeInstructionBytes(r, &end);
    EXPECT_EQ(bytes, (Bytes{0x04, 0x02, 0x00, 0x00, 0x00, 0x09, 0xEA, 0x09, 0x90, 0x02, 0x06, 0xEA, 0x09}));
    EXPECT_EQ(end, 0x108u);
}

TEST(CallFrameFde, FrameIntervalsAroundTheSaveMap) {
    FunctionRecord r = record("f", 0x100);
    r.callFrame.hasCallerFramePointer = 1;
    r.callFrame.callerFramePointerIntervals = {interval(0, 0x30, 6, 0), interval(0x40, 0x50, 1, 1)};
    r.callFrame.hasFramePointer = 1;
    r.callFrame.framePointerIntervals = {interval(0x8, 0x20), interval(0x40, 0x50)};
    r.callFrame.saveMap[0x110] = {inRegister(1 << 5, 9)};
    uint64_t end = 0;
    std::vector<Instruction> expected = {
        advance(0), {DW_CFA_register, 1258, 255 + 48},  // caller's frame pointer in register 6
        advance(2), {DW_CFA_def_cfa, 1258, 0},          // frame pointer from 0x108
        advance(2), {DW_CFA_register, 1, 9},            // save at 0x110
    };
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
    FunctionRecord below = record("f", 0x100);
    below.callFrame.saveMap[0xF0] = {};
    EXPECT_EQ(decode(Generator::fdeInstructionBytes(below, nullptr)),
              (std::vector<Instruction>{advance(0xFFFFFFFC)}));

    FunctionRecord high = record("f", 0x1'0000'0010);
    high.callFrame.hasFramePointer = 1;
    high.callFrame.framePointerIntervals = {interval(0x10, 0x20)};
    uint64_t end = 0;
    const auto instructions = decode(Generator::fdeInstructionBytes(high, &end));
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
    for (const FunctionRecord* r : {&none, &flagsOnly}) {
        uint64_t end = 0;
        EXPECT_TRUE(Generator::fdeInstructionBytes(*r, &end).empty());
        EXPECT_EQ(end, 0x40u);
    }
}

// A generator used only to find subprograms: it writes nothing.
Generator subprogramLookup(const FunctionRecordList& functions, const Generator::UnitList& units) {
    static const dwarf_output::OutputDieMap noOutputDies;
    static Bytes unusedCieInstructions;
    return Generator(functions, units, noOutputDies, unusedCieInstructions);
}

// The frames go with the rewrite's ties, whatever the names say: a record
// the matcher tied through the finalizer's spelling of a name gets its
// subprogram, one it did not tie (no map, say) gets none even where a name
// is equal, and a record is known by identity, not by value.
TEST(CallFrameSubprogram, FollowsTheTiesOfTheRewrite) {
    FunctionRecordList functions{record("k_a", 0), record("untied", 0x100), record("shared", 0x200),
                                 record("late", 0x300)};
    Model model;
    model.unit();
    Die& spelled = model.subprogram("k.a");
    model.tie(spelled, functions[0]);
    model.subprogram("untied");
    Die& first = model.subprogram("g", "shared");
    model.tie(first, functions[2]);
    model.unit();
    model.tie(model.subprogram("shared"), functions[2]);
    Die& late = model.subprogram("late_other_name");
    model.tie(late, functions[3]);

    const Generator generator = subprogramLookup(functions, model.units);
    EXPECT_EQ(generator.findSubprogram(functions[0]), &spelled);
    EXPECT_EQ(generator.findSubprogram(functions[1]), nullptr);
    EXPECT_EQ(generator.findSubprogram(functions[2]), &first);  // the first unit's tie
    EXPECT_EQ(generator.findSubprogram(functions[3]), &late);
    const FunctionRecord copy = functions[0];
    EXPECT_EQ(generator.findSubprogram(copy), nullptr);
}

// ---------------------------------------------------------------------------
// With a real producer instance.

constexpr Dwarf_Unsigned frameSectionIndex = 7;

int sectionCallback(const char* name, int, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned,
                    Dwarf_Unsigned*, void*, int*) {
    const std::string section(name);
    if (section.compare(0, 4, ".rel") == 0) return 0;
    return section == ".debug_frame" ? int(frameSectionIndex) : 1;
}

class Producer {
public:
    Producer() {
        Dwarf_Error error = nullptr;
        const int res = dwarf_producer_init(DW_DLC_WRITE | DW_DLC_SIZE_64, sectionCallback, nullptr, nullptr,
                                            nullptr, "x86_64", "V2", nullptr, &debug_, &error);
        if (res != DW_DLV_OK) throw std::runtime_error("cannot create the producer");
    }
    ~Producer() { dwarf_producer_finish(debug_, nullptr); }
    Producer(const Producer&) = delete;
    Producer& operator=(const Producer&) = delete;

    Dwarf_P_Debug get() const { return debug_; }

    Dwarf_P_Die newDie(Dwarf_Tag tag) {
        Dwarf_Error error = nullptr;
        Dwarf_P_Die die = dwarf_new_die(debug_, tag, nullptr, nullptr, nullptr, nullptr, &error);
        if (die == reinterpret_cast<Dwarf_P_Die>(DW_DLV_BADADDR)) throw std::runtime_error("dwarf_new_die");
        return die;
    }

    // The producer may hand a section over in several buffers.
    Bytes frameSection() {
        Dwarf_Error error = nullptr;
        const Dwarf_Signed count = dwarf_transform_to_disk_form(debug_, &error);
        Bytes section;
        for (Dwarf_Signed i = 0; i < count; ++i) {
            Dwarf_Signed elfIndex = 0;
            Dwarf_Unsigned length = 0;
            auto* bytes =
                static_cast<unsigned char*>(dwarf_get_section_bytes(debug_, i, &elfIndex, &length, &error));
            if (bytes != nullptr && Dwarf_Unsigned(elfIndex) == frameSectionIndex) {
                section.insert(section.end(), bytes, bytes + length);
            }
        }
        return section;
    }

private:
    Dwarf_P_Debug debug_ = nullptr;
};

struct Cie {
    uint64_t offset = 0;
    std::string augmentation;
    uint64_t codeAlignment = 0;
    uint64_t dataAlignment = 0;
    uint64_t returnAddress = 0;
    Bytes instructions;  // with the padding that ends the entry
};

struct Fde {
    uint64_t cieOffset = 0;
    uint64_t initialLocation = 0;
    uint64_t length = 0;
    Bytes instructions;
};

// Reads 32-bit .debug_frame entries of 8-byte addresses, version 1 CIEs.
void parseFrameSection(const Bytes& section, std::vector<Cie>& cies, std::vector<Fde>& fdes) {
    common::ByteReader reader(section.data(), section.size());
    while (!reader.atEnd()) {
        const uint64_t offset = reader.position();
        const uint32_t length = reader.u32();
        ASSERT_NE(length, 0xffffffffu);
        const unsigned char* start = reader.take(length);
        common::ByteReader entry(start, length);
        const uint32_t id = entry.u32();
        if (id == 0xffffffff) {
            Cie cie;
            cie.offset = offset;
            ASSERT_EQ(entry.u8(), 1);
            for (char c; (c = char(entry.u8())) != 0;) cie.augmentation += c;
            cie.codeAlignment = readUleb(entry);
            cie.dataAlignment = readUleb(entry);
            cie.returnAddress = entry.u8();
            cie.instructions.assign(start + entry.position(), start + length);
            cies.push_back(cie);
        } else {
            Fde fde;
            fde.cieOffset = id;
            fde.initialLocation = entry.u64();
            fde.length = entry.u64();
            fde.instructions.assign(start + entry.position(), start + length);
            fdes.push_back(fde);
        }
    }
}

// `bytes` followed by nothing but DW_CFA_nop padding.
bool paddedEquals(const Bytes& padded, const Bytes& bytes) {
    if (padded.size() < bytes.size() || !std::equal(bytes.begin(), bytes.end(), padded.begin())) return false;
    return std::all_of(padded.begin() + bytes.size(), padded.end(), [](unsigned char b) { return b == 0; });
}

TEST(CallFrameProducer, WritesOneCieAndFdePerMatchedRecord) {
    Producer producer;
    Model model;
    model.unit();
    Die& kern = model.subprogram("kern");
    Die& helper = model.subprogram("helper");
    Die& untied = model.subprogram("unmatched");  // named like a record the rewrite did not tie
    dwarf_output::OutputDieMap outputDies;
    outputDies.set(kern, producer.newDie(DW_TAG_subprogram));
    outputDies.set(helper, producer.newDie(DW_TAG_subprogram));
    outputDies.set(untied, producer.newDie(DW_TAG_subprogram));

    FunctionRecordList functions;
    functions.push_back(record("kern", 0x100));
    functions.back().callFrame.hasCallerFramePointer = 1;
    functions.back().callFrame.callerFramePointerIntervals = {interval(8, 8, 2, 1)};
    functions.back().callFrame.hasReturnAddress = 1;
    functions.back().callFrame.returnAddressIntervals = {interval(0, 8, 0x17D)};
    functions.push_back(record("unmatched", 0));
    functions.push_back(record("helper", 0x200));  // no call-frame data
    model.tie(kern, functions[0]);
    model.tie(helper, functions[2]);

    Bytes cieInstructions;
    Generator(functions, model.units, outputDies, cieInstructions).generate(producer.get());
    EXPECT_EQ(cieInstructions, Generator::cieInstructionBytes());

    std::vector<Cie> cies;
    std::vector<Fde> fdes;
    parseFrameSection(producer.frameSection(), cies, fdes);
    ASSERT_EQ(cies.size(), 2u);
    ASSERT_EQ(fdes.size(), 2u);

    const Bytes cieBytes = Generator::cieInstructionBytes();
    EXPECT_EQ(cies[0].augmentation, "kern");
    EXPECT_EQ(cies[1].augmentation, "helper");
    EXPECT_EQ(cies[0].returnAddress, 0x7Du);
    EXPECT_EQ(cies[1].returnAddress, 0u);
    for (const Cie& cie : cies) {
        EXPECT_EQ(cie.codeAlignment, 4u);
        EXPECT_EQ(cie.dataAlignment, 4u);
        EXPECT_TRUE(paddedEquals(cie.instructions, cieBytes));
    }

    EXPECT_EQ(fdes[0].cieOffset, cies[0].offset);
    EXPECT_EQ(fdes[0].initialLocation, 0x100u);
    EXPECT_EQ(fdes[0].length, 8u);
    EXPECT_TRUE(paddedEquals(fdes[0].instructions, Generator::fdeInstructionBytes(functions[0], nullptr)));
    EXPECT_EQ(fdes[1].cieOffset, cies[1].offset);
    EXPECT_EQ(fdes[1].initialLocation, 0x200u);
    EXPECT_EQ(fdes[1].length, 0u);
    EXPECT_TRUE(paddedEquals(fdes[1].instructions, {}));
}

// The first CIE's bytes must stay where the producer points when a second
// record matches the same subprogram, and the subprogram's DIE, written
// with the frames, must not be tied to both FDEs.
TEST(CallFrameProducer, TwoRecordsOnOneSubprogram) {
    Producer producer;
    Model model;
    model.unit();
    Die& kern = model.subprogram("kern_main");
    dwarf_output::OutputDieMap outputDies;
    outputDies.set(kern, producer.newDie(DW_TAG_subprogram));
    Dwarf_P_Die unit = producer.newDie(DW_TAG_compile_unit);
    Dwarf_Error error = nullptr;
    ASSERT_NE(dwarf_die_link(outputDies.find(kern), unit, nullptr, nullptr, nullptr, &error),
              reinterpret_cast<Dwarf_P_Die>(DW_DLV_BADADDR));
    ASSERT_EQ(dwarf_add_die_to_debug(producer.get(), unit, &error), 0u);
    FunctionRecordList functions;
    functions.push_back(record("kern_main", 0x10));
    functions.push_back(record("kern", 0));
    // The matcher gives a subprogram one record; a model tied otherwise must
    // still not make the producer fail.
    model.tie(kern, functions[0]);
    model.tie(kern, functions[1]);

    Bytes cieInstructions;
    Generator(functions, model.units, outputDies, cieInstructions).generate(producer.get());
    std::vector<Cie> cies;
    std::vector<Fde> fdes;
    parseFrameSection(producer.frameSection(), cies, fdes);
    ASSERT_EQ(cies.size(), 2u);
    ASSERT_EQ(fdes.size(), 2u);
    for (const Cie& cie : cies) EXPECT_TRUE(paddedEquals(cie.instructions, Generator::cieInstructionBytes()));
    EXPECT_EQ(cies[1].augmentation, "kern");
    EXPECT_EQ(fdes[1].cieOffset, cies[1].offset);
}

TEST(CallFrameProducer, SubprogramWithoutProducerDie) {
    Producer producer;
    Model model;
    model.unit();
    FunctionRecordList functions = {record("kern", 0)};
    model.tie(model.subprogram("kern"), functions[0]);
    const dwarf_output::OutputDieMap noOutputDies;
    Bytes cieInstructions;
    Generator generator(functions, model.units, noOutputDies, cieInstructions);
    try {
        generator.generate(producer.get());
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), cfi::messages::nullOutputDie);
    }
    EXPECT_FALSE(cieInstructions.empty());  // the CIE came before the FDE failed
}

}  // namespace
