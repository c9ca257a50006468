// Reading finalizer debug-info files of every version, written by the test
// writer, including cut and lying ones.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "finalizer/finalizer_reader.h"
#include "finalizer/finalizer_writer.h"
#include "support/temp_dir.h"

namespace {

using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::FunctionRecordList;
using finalizer_debug_info::RegisterMap;
using finalizer_debug_info::SaveRecord;
using finalizer_debug_info::TranslationMap;
using finalizer_debug_info::VarLocation;
using finalizer_debug_info::FinalizerFileWriter;
using finalizer_debug_info::FrameRange;
using finalizer_debug_info::Location;
using finalizer_debug_info::Range;
using finalizer_debug_info::Save;
using finalizer_debug_info::ValueRange;

// Builds finalizer debug-info files in memory with FinalizerFileWriter, reads them back through
// parseFinalizerDebugInfo or readFinalizerDebugInfo, and compares the resulting records with what
// was written. Accepted input goes through parse(), after which entriesOf(), expectRegister() and
// expectEmptyCallFrame() take a record apart. Refused input goes through parseError(), readError()
// or expectEveryCutFails(), which look at the message and at the records left in the list. Reading
// appends to a list the caller owns, so blocks finished before a failure stay in it. The versions
// treat variable ranges differently, which is why many tests name their version.
constexpr const char* truncatedMessage = "Finalizer debug info file is truncated.";

// Exceptions are not caught here, so a file that should have been accepted ends the calling test
// with the reader's own message. registerMapVersion does not come from the file: it selects the
// built-in register entries that a record starts with, and tests that look at those entries pass
// it explicitly.
FunctionRecordList parse(const common::ByteArray& bytes, uint32_t registerMapVersion = 31) {
    FunctionRecordList records;
    finalizer_debug_info::parseFinalizerDebugInfo(bytes.data(), bytes.size(), records, registerMapVersion);
    return records;
}

// The message of what parsing throws ("" when nothing is thrown); `records`
// keeps what was appended.
template <typename Exception>
std::string parseError(const common::ByteArray& bytes, FunctionRecordList& records) {
    // Only the named Exception type is turned into a message. Anything else escapes and fails the
    // test, so a check on the message also pins the type of the error.
    try {
        finalizer_debug_info::parseFinalizerDebugInfo(bytes.data(), bytes.size(), records, 31);
    } catch (const Exception& e) {
        return e.what();
    }
    return "";
}

// For callers that have no interest in the records. Exception cannot be deduced from the
// arguments, so it has to be written out at each call.
template <typename Exception>
std::string parseError(const common::ByteArray& bytes) {
    FunctionRecordList records;
    return parseError<Exception>(bytes, records);
}

// What reading the file at `path` throws, with the kind of error, or "".
std::string readError(const std::string& path, FunctionRecordList& records) {
    // The prefix keeps the two kinds apart in one string: bad content is expected as "input: " and
    // a file that cannot be opened as "environment: ". Other exceptions pass through to the test.
    try {
        finalizer_debug_info::readFinalizerDebugInfo(path, records, 31);
    } catch (const common::InputError& e) {
        return std::string("input: ") + e.what();
    } catch (const common::EnvironmentError& e) {
        return std::string("environment: ") + e.what();
    }
    return "";
}

// Looks a name up and reports a missing one as a non-fatal failure, then hands back a shared empty
// list so that the caller still has something to refer to. Callers must check the size or use
// at(0), since indexing the empty list would be undefined. The result points into the record,
// which has to outlive it.
const RegisterMap::EntryList& entriesOf(const FunctionRecord& record, const std::string& name) {
    static const RegisterMap::EntryList none;
    const RegisterMap::EntryList* list = record.registerMap.lookup(name);
    EXPECT_NE(list, nullptr) << name;
    return list != nullptr ? *list : none;
}

// Checks a location held in a register, where the three memory fields must all be zero. For such a
// location highBitClear is 0 merely because it was not filled in; it says nothing about a top bit.
// The defaults of 2 are the kinds that Location::reg() writes when none are given.
void expectRegister(const VarLocation& location, uint16_t reg, uint16_t subReg, uint8_t varKind = 2,
                    uint8_t storageKind = 2) {
    EXPECT_EQ(location.varKind, varKind);
    EXPECT_EQ(location.storageKind, storageKind);
    EXPECT_EQ(location.reg, reg);
    EXPECT_EQ(location.subReg, subReg);
    EXPECT_EQ(location.memoryOffset, 0u);
    EXPECT_EQ(location.highBitClear, 0);
    EXPECT_EQ(location.isMemory, 0);
}

// Holds for version 1 and 2 blocks, and also for a version 3 block to which the test added no
// subroutines, frame data or saves, such as "helper" below.
void expectEmptyCallFrame(const FunctionRecord& record) {
    EXPECT_TRUE(record.subroutines.empty());
    EXPECT_EQ(record.callFrame.frameWord, 0);
    EXPECT_EQ(record.callFrame.hasFramePointer, 0);
    EXPECT_EQ(record.callFrame.hasCallerFramePointer, 0);
    EXPECT_EQ(record.callFrame.hasReturnAddress, 0);
    EXPECT_TRUE(record.callFrame.framePointerIntervals.empty());
    EXPECT_TRUE(record.callFrame.callerFramePointerIntervals.empty());
    EXPECT_TRUE(record.callFrame.returnAddressIntervals.empty());
    EXPECT_TRUE(record.callFrame.saveMap.empty());
    EXPECT_TRUE(record.callFrame.secondSaveMap.empty());
}

// A version 3 file that touches every part of the format.
FinalizerFileWriter fullVersion3File() {
    // Several tests compare against these literal values, so a change here has to be carried over
    // to the round trip, the file reading and the append test.
    FinalizerFileWriter file(3);
    file.function("kernel", 0x200)
        .offset(0, 0x0)
        .offset(16, 0x10)
        .index(1, 0x8)
        .variable("V5", {{5, 9, Location::reg(7, 1)}, {10, 20, Location::memory(0x80000010)}})
        .variable("T4", {{0, 3, Location::reg(9)}})
        .subroutine("callee", 0x40, 0x80, {{1, 2, Location::reg(3, 4)}})
        .frameWord(0x1234)
        .framePointer({{0, 64, Location::reg(1)}})
        .returnAddress({{4, 60, Location::memory(0x20)}, {60, 64, Location::reg(2, 3)}})
        .save(8, {Save::inReg(32, 4, 5, 6), Save::inMem(64, 8, 0x80000010)})
        .secondSave(16, {Save::inMem(96, 4, 0x10)});
    // A second, nearly bare block shows that reading of the first one stopped at exactly the right
    // byte: a miscounted field in "kernel" would garble this name or offset.
    file.function("helper", 0x1000).offset(0, 0x4);
    return file;
}

// ---------------------------------------------------------------- round trips

TEST(FinalizerReader, AFileWithoutFunctionsYieldsNoRecords) {
    // The header alone is a complete file: with a function count of zero the reader must not look
    // for a block.
    for (int version : {1, 2, 3}) {
        EXPECT_TRUE(parse(FinalizerFileWriter(version).bytes()).empty()) << version;
    }
}

// The offsets are written in the order 0, 16, 8 and must still equal the map listed by key.
// Version 1 variables have no ranges, so their entries come back with start and end 0. The largest
// base offset used, 0xfffffff0, needs all 32 bits unsigned.
TEST(FinalizerReader, Version1RoundTrip) {
    FinalizerFileWriter file(1);
    file.function("kernel", 0x1234)
        .offset(0, 0x0)
        .offset(16, 0x10)
        .offset(8, 0x8)
        .index(3, 0x30)
        .variable("V20", Location::reg(100, 2, 4, 1))
        .variable("", Location::reg(1));
    file.function("second", 0xfffffff0u);
    FunctionRecordList records = parse(file.bytes(), 30);
    ASSERT_EQ(records.size(), 2u);

    const FunctionRecord& kernel = records[0];
    EXPECT_EQ(kernel.name, "kernel");
    EXPECT_EQ(kernel.baseOffset, 0x1234u);
    EXPECT_EQ(kernel.registerMapVersion, 30u);
    EXPECT_EQ(kernel.offsetMap, (TranslationMap{{0, 0x0}, {8, 0x8}, {16, 0x10}}));
    EXPECT_EQ(kernel.indexMap, (TranslationMap{{3, 0x30}}));
    // Reading fills the maps but selects neither of them as active.
    EXPECT_EQ(kernel.activeMap, finalizer_debug_info::ActiveMap::none);
    EXPECT_NE(kernel.registerMap.lookup("T3"), nullptr);  // built with version 30

    const auto& v20 = entriesOf(kernel, "V20");
    ASSERT_EQ(v20.size(), 1u);
    EXPECT_EQ(v20[0].prefix, 'V');
    EXPECT_EQ(v20[0].start, 0u);
    EXPECT_EQ(v20[0].end, 0u);
    expectRegister(v20[0].location, 100, 2, 4, 1);
    const auto& unnamed = entriesOf(kernel, "");
    ASSERT_EQ(unnamed.size(), 1u);
    // The prefix is the first character of the name, so an empty name gives 0. The entry is still
    // stored, under the empty key.
    EXPECT_EQ(unnamed[0].prefix, 0);
    expectEmptyCallFrame(kernel);

    EXPECT_EQ(records[1].name, "second");
    EXPECT_EQ(records[1].baseOffset, 0xfffffff0u);
    EXPECT_TRUE(records[1].offsetMap.empty());
    EXPECT_EQ(records[1].registerMap.entries().size(), 3u);  // the built-in entries only
    expectEmptyCallFrame(records[1]);
}

// In version 2 a variable has one location shared by all its ranges, and each range becomes an
// entry of its own. The stored end is inclusive and is raised by one on reading: {5, 9} becomes 5
// to 10. A variable without ranges still gets one entry, from 0 to 0, unlike in version 3.
TEST(FinalizerReader, Version2RangesEndOnePastTheStoredEnd) {
    FinalizerFileWriter file(2);
    file.function("f", 7)
        .offset(0, 0)
        .variable("V1", Location::reg(11))                             // no ranges
        .variable("V2", Location::reg(12, 1), {{5, 9}})                // one range
        .variable("V3", Location::memory(0x40), {{0, 0}, {3, 0xffff}})  // two ranges
        .variable("V2", Location::reg(13), {});                        // appended after
    FunctionRecordList records = parse(file.bytes());
    ASSERT_EQ(records.size(), 1u);
    const FunctionRecord& f = records[0];

    const auto& v1 = entriesOf(f, "V1");
    ASSERT_EQ(v1.size(), 1u);
    EXPECT_EQ(v1[0].start, 0u);
    EXPECT_EQ(v1[0].end, 0u);
    expectRegister(v1[0].location, 11, 0);

    // V2 was written twice. The second variable does not replace the first; its entry is added
    // behind it, so the list keeps the order of the file: register 12, then register 13.
    const auto& v2 = entriesOf(f, "V2");
    ASSERT_EQ(v2.size(), 2u);
    EXPECT_EQ(v2[0].start, 5u);
    EXPECT_EQ(v2[0].end, 10u);
    expectRegister(v2[0].location, 12, 1);
    EXPECT_EQ(v2[1].start, 0u);
    EXPECT_EQ(v2[1].end, 0u);
    expectRegister(v2[1].location, 13, 0);

    const auto& v3 = entriesOf(f, "V3");
    ASSERT_EQ(v3.size(), 2u);
    EXPECT_EQ(v3[0].start, 0u);
    EXPECT_EQ(v3[0].end, 1u);
    EXPECT_EQ(v3[1].start, 3u);
    // The stored end 0xffff has to be widened before one is added. In 16 bits the sum would be 0
    // and the range would end before its start at 3.
    EXPECT_EQ(v3[1].end, 0x10000u);  // no 16-bit wrap
    for (const auto& entry : v3) {
        EXPECT_EQ(entry.prefix, 'V');
        EXPECT_EQ(entry.location.memoryOffset, 0x40u);
        EXPECT_EQ(entry.location.isMemory, 1);
    }
    expectEmptyCallFrame(f);
}

// Follows the writer's chain field by field. Sizes are checked with ASSERT before elements are
// indexed, so a short list stops the test instead of reading out of bounds.
TEST(FinalizerReader, Version3RoundTrip) {
    FunctionRecordList records = parse(fullVersion3File().bytes());
    ASSERT_EQ(records.size(), 2u);
    const FunctionRecord& kernel = records[0];
    EXPECT_EQ(kernel.name, "kernel");
    EXPECT_EQ(kernel.baseOffset, 0x200u);
    EXPECT_EQ(kernel.offsetMap, (TranslationMap{{0, 0x0}, {16, 0x10}}));
    EXPECT_EQ(kernel.indexMap, (TranslationMap{{1, 0x8}}));

    // Version 3 ranges keep their stored end and carry their own location.
    const auto& v5 = entriesOf(kernel, "V5");
    ASSERT_EQ(v5.size(), 2u);
    EXPECT_EQ(v5[0].prefix, 'V');
    EXPECT_EQ(v5[0].start, 5u);
    EXPECT_EQ(v5[0].end, 9u);
    expectRegister(v5[0].location, 7, 1);
    EXPECT_EQ(v5[1].start, 10u);
    EXPECT_EQ(v5[1].end, 20u);
    EXPECT_EQ(v5[1].location.storageKind, 3);
    // The word written was 0x80000010. Its top bit is split off as a flag and the lower 31 bits,
    // 0x10, remain as the offset of 16.
    EXPECT_EQ(v5[1].location.memoryOffset, 16u);
    const auto& t4 = entriesOf(kernel, "T4");
    ASSERT_EQ(t4.size(), 1u);
    EXPECT_EQ(t4[0].prefix, 'T');
    EXPECT_EQ(t4[0].end, 3u);

    ASSERT_EQ(kernel.subroutines.size(), 1u);
    const auto& callee = kernel.subroutines[0];
    EXPECT_EQ(callee.name, "callee");
    EXPECT_EQ(callee.start, 0x40u);
    EXPECT_EQ(callee.end, 0x80u);
    ASSERT_EQ(callee.intervals.size(), 1u);
    EXPECT_EQ(callee.intervals[0].start, 1);
    EXPECT_EQ(callee.intervals[0].end, 2);
    expectRegister(callee.intervals[0].location, 3, 4);

    // The chain set a frame pointer and a return address but no caller frame pointer, so the
    // middle flag must read as 0 with no intervals, and the return address after it must still be
    // found in the right place.
    const auto& frame = kernel.callFrame;
    EXPECT_EQ(frame.frameWord, 0x1234);
    EXPECT_EQ(frame.hasFramePointer, 1);
    ASSERT_EQ(frame.framePointerIntervals.size(), 1u);
    EXPECT_EQ(frame.framePointerIntervals[0].start, 0u);
    EXPECT_EQ(frame.framePointerIntervals[0].end, 64u);
    expectRegister(frame.framePointerIntervals[0].location, 1, 0);
    EXPECT_EQ(frame.hasCallerFramePointer, 0);
    EXPECT_TRUE(frame.callerFramePointerIntervals.empty());
    EXPECT_EQ(frame.hasReturnAddress, 1);
    ASSERT_EQ(frame.returnAddressIntervals.size(), 2u);
    EXPECT_EQ(frame.returnAddressIntervals[0].location.memoryOffset, 0x20u);
    // The word 0x20 has its top bit clear, and for a variable location that gives 1. Save records
    // use the opposite sense, as the checks on highBitSet below show.
    EXPECT_EQ(frame.returnAddressIntervals[0].location.highBitClear, 1);
    EXPECT_EQ(frame.returnAddressIntervals[1].start, 60u);
    expectRegister(frame.returnAddressIntervals[1].location, 2, 3);

    ASSERT_EQ(frame.saveMap.size(), 1u);
    const auto& saves = frame.saveMap.at(8);
    ASSERT_EQ(saves.size(), 2u);
    // A save holds either a register or a memory word, and the fields of the form not used stay 0:
    // the first record has no memory offset, the second no register.
    EXPECT_EQ(saves[0].regOffset, 32);
    EXPECT_EQ(saves[0].size, 4);
    EXPECT_EQ(saves[0].inRegister, 1);
    EXPECT_EQ(saves[0].reg, 5);
    EXPECT_EQ(saves[0].subReg, 6);
    EXPECT_EQ(saves[0].memoryOffset, 0u);
    EXPECT_EQ(saves[1].regOffset, 64);
    EXPECT_EQ(saves[1].size, 8);
    EXPECT_EQ(saves[1].inRegister, 0);
    EXPECT_EQ(saves[1].reg, 0);
    EXPECT_EQ(saves[1].memoryOffset, 16u);
    EXPECT_EQ(saves[1].highBitSet, 1);
    ASSERT_EQ(frame.secondSaveMap.size(), 1u);
    // at() throws if the key or the record is missing, whereas operator[] on a map would quietly
    // insert an empty list, and cannot be used on a const one.
    EXPECT_EQ(frame.secondSaveMap.at(16).at(0).memoryOffset, 16u);
    EXPECT_EQ(frame.secondSaveMap.at(16).at(0).highBitSet, 0);

    EXPECT_EQ(records[1].name, "helper");
    EXPECT_EQ(records[1].baseOffset, 0x1000u);
    EXPECT_EQ(records[1].offsetMap, (TranslationMap{{0, 0x4}}));
    expectEmptyCallFrame(records[1]);
}

// Version 3 keeps the location inside each range, so without ranges there is nothing to store and
// not even an empty list is made: lookup("V7") gives null. V16 exists anyway because it is built
// in. The range {1, 1} of V8 shows that equal start and end are no reason to drop an entry.
TEST(FinalizerReader, AVersion3VariableWithoutRangesIsNotEntered) {
    FinalizerFileWriter file(3);
    file.function("f").variable("V7", std::vector<ValueRange>{}).variable("V16", std::vector<ValueRange>{}).variable("V8", {{1, 1, Location::reg(2)}});
    FunctionRecordList records = parse(file.bytes());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].registerMap.lookup("V7"), nullptr);
    EXPECT_EQ(entriesOf(records[0], "V16").size(), 1u);  // the built-in entry only
    EXPECT_EQ(entriesOf(records[0], "V8").size(), 1u);
}

// When a file names a variable that is also built in, both entries are kept and the built-in one
// comes first. Code that takes the first entry of V16 therefore gets register 125, not the file's
// register 1.
TEST(FinalizerReader, FileEntriesFollowTheBuiltInOnes) {
    FinalizerFileWriter file(1);
    file.function("f").variable("V16", Location::reg(1)).variable("T1", Location::reg(2));
    FunctionRecordList records = parse(file.bytes(), 31);
    ASSERT_EQ(records.size(), 1u);
    const auto& v16 = entriesOf(records[0], "V16");
    ASSERT_EQ(v16.size(), 2u);
    EXPECT_EQ(v16[0].location.reg, 125);
    EXPECT_EQ(v16[1].location.reg, 1);
    const auto& t1 = entriesOf(records[0], "T1");
    ASSERT_EQ(t1.size(), 2u);
    EXPECT_EQ(t1[0].location.reg, 0x2803);
    EXPECT_EQ(t1[1].location.reg, 2);
}

// Goes through the disk once, to show that the path-based reader gives the same records as parsing
// the bytes directly. The contents are covered in depth by the round trip above.
TEST(FinalizerReader, ReadsAFile) {
    test_support::TempDir dir;
    const std::string path = dir.file("kernel.dbg");
    fullVersion3File().writeTo(path);
    FunctionRecordList records;
    finalizer_debug_info::readFinalizerDebugInfo(path, records, 31);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "kernel");
    EXPECT_EQ(records[0].callFrame.saveMap.at(8).size(), 2u);
    EXPECT_EQ(records[1].name, "helper");
}

// The list is neither cleared nor reordered. A caller can collect the functions of several files
// in one list, but must note the size beforehand to know which records are new.
TEST(FinalizerReader, RecordsAreAppendedAfterTheCallersOwn) {
    FunctionRecordList records;
    records.emplace_back("earlier", 1, 31);
    const common::ByteArray bytes = fullVersion3File().bytes();
    finalizer_debug_info::parseFinalizerDebugInfo(bytes.data(), bytes.size(), records, 31);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].name, "earlier");
    EXPECT_EQ(records[1].name, "kernel");
    EXPECT_EQ(records[2].name, "helper");
}

// The function count decides where reading stops, not the size of the file. The five extra bytes
// would not form a valid block, so trying to read on would throw.
TEST(FinalizerReader, BytesAfterTheLastBlockAreIgnored) {
    for (int version : {1, 2, 3}) {
        FinalizerFileWriter file(version);
        file.function("f", 1).offset(0, 0);
        file.raw({0xde, 0xad, 0xbe, 0xef, 0xff});
        FunctionRecordList records = parse(file.bytes());
        ASSERT_EQ(records.size(), 1u) << version;
        EXPECT_EQ(records[0].name, "f");
    }
}

// ------------------------------------------------------------------- strings

TEST(FinalizerReader, ANameIsCutAtItsFirstZeroByteAndReadingGoesOnAfterIt) {
    // The std::string lengths are given explicitly because a plain literal would end at its first
    // zero byte. The stored length still decides how far to advance: "ker\0nel" takes 7 bytes
    // although only "ker" is kept. Stopping at the zero instead would take the remaining "nel" for
    // the base offset, which is checked to be 0x55.
    FinalizerFileWriter file(3);
    file.function(std::string("ker\0nel", 7), 0x55)
        .offset(1, 2)
        .variable(std::string("V9\0junk", 7), {{1, 2, Location::reg(4)}})
        .variable(std::string("\0V", 2), {{1, 2, Location::reg(5)}})
        .subroutine(std::string("sub\0\0", 5), 3, 4);
    file.function("next", 0x66);
    FunctionRecordList records = parse(file.bytes());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "ker");
    EXPECT_EQ(records[0].baseOffset, 0x55u);
    EXPECT_EQ(records[0].offsetMap, (TranslationMap{{1, 2}}));
    EXPECT_EQ(entriesOf(records[0], "V9").size(), 1u);
    const auto& unnamed = entriesOf(records[0], "");
    ASSERT_EQ(unnamed.size(), 1u);
    // This name starts with its zero byte, so nothing is left of it. It must behave like a name of
    // length 0, with prefix 0 rather than 'V'.
    EXPECT_EQ(unnamed[0].prefix, 0);
    ASSERT_EQ(records[0].subroutines.size(), 1u);
    EXPECT_EQ(records[0].subroutines[0].name, "sub");
    EXPECT_EQ(records[0].subroutines[0].start, 3u);
    EXPECT_EQ(records[1].name, "next");
    EXPECT_EQ(records[1].baseOffset, 0x66u);
}

TEST(FinalizerReader, A255ByteNameIsReadWhole) {
    // The length of a name is stored in one byte, so 255 is the longest a file can hold. Treating
    // that byte as signed would turn it into -1.
    const std::string longName(255, 'x');
    FinalizerFileWriter file(2);
    file.function(longName, 9).variable(longName, Location::reg(1));
    FunctionRecordList records = parse(file.bytes());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, longName);
    EXPECT_EQ(records[0].baseOffset, 9u);
    EXPECT_EQ(entriesOf(records[0], longName).at(0).prefix, 'x');
}

// --------------------------------------------------------------- repeated keys

TEST(FinalizerReader, ARepeatedKeyKeepsTheFirstValue) {
    // Unlike variables, whose entries pile up, the two translation maps and both save maps ignore
    // a key they already hold. Offset 16 keeps 0x10 and not 0x99; save key 8 keeps its single
    // record for register 1, and the later list of two is dropped whole rather than merged.
    FinalizerFileWriter file(3);
    file.function("f")
        .offset(16, 0x10)
        .offset(0, 0)
        .offset(16, 0x99)
        .index(4, 0x40)
        .index(4, 0x41)
        .save(8, {Save::inReg(32, 4, 1)})
        .save(8, {Save::inReg(64, 4, 2), Save::inReg(96, 4, 3)})
        .save(9, {Save::inReg(128, 4, 4)})
        .secondSave(2, {})
        .secondSave(2, {Save::inMem(0, 4, 8)});
    file.function("g").offset(1, 1);
    FunctionRecordList records = parse(file.bytes());
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].offsetMap, (TranslationMap{{0, 0}, {16, 0x10}}));
    EXPECT_EQ(records[0].indexMap, (TranslationMap{{4, 0x40}}));
    const auto& saveMap = records[0].callFrame.saveMap;
    ASSERT_EQ(saveMap.size(), 2u);
    ASSERT_EQ(saveMap.at(8).size(), 1u);
    EXPECT_EQ(saveMap.at(8)[0].reg, 1);
    EXPECT_EQ(saveMap.at(9).at(0).reg, 4);
    ASSERT_EQ(records[0].callFrame.secondSaveMap.size(), 1u);
    // An empty list also occupies its key: the first entry for 2 has no records, and the later one
    // with a record does not fill it in.
    EXPECT_TRUE(records[0].callFrame.secondSaveMap.at(2).empty());
    EXPECT_EQ(records[1].name, "g");  // the skipped lists were read past
}

// ---------------------------------------------------------- call-frame flags

TEST(FinalizerReader, AnyNonzeroFlagCountsAsSetAndIsStoredAsRead) {
    // The flags are bytes, and any value but 0 means that an interval list follows. Comparing with
    // 1 would skip the list in the file and read everything after it from the wrong place. The
    // byte is kept as it was, so users of the record must test for nonzero too.
    FinalizerFileWriter file(3);
    file.function("f")
        .framePointer({{1, 2, Location::reg(3)}}, 0x80)
        .callerFramePointer({}, 0xff)
        .returnAddress({{5, 6, Location::reg(7)}}, 2)
        .save(1, {Save::inReg(32, 4, 9, 1, 0x7f)});
    FunctionRecordList records = parse(file.bytes());
    ASSERT_EQ(records.size(), 1u);
    const auto& frame = records[0].callFrame;
    EXPECT_EQ(frame.hasFramePointer, 0x80);
    ASSERT_EQ(frame.framePointerIntervals.size(), 1u);
    EXPECT_EQ(frame.framePointerIntervals[0].start, 1u);
    // A set flag does not promise any intervals: here it is 0xff with a count of zero, so the flag
    // and the emptiness of the list must be looked at separately.
    EXPECT_EQ(frame.hasCallerFramePointer, 0xff);
    EXPECT_TRUE(frame.callerFramePointerIntervals.empty());
    EXPECT_EQ(frame.hasReturnAddress, 2);
    ASSERT_EQ(frame.returnAddressIntervals.size(), 1u);
    EXPECT_EQ(frame.returnAddressIntervals[0].end, 6u);
    // inRegister follows the same rule: 0x7f is nonzero, so the bytes are read as register 9 and
    // sub-register 1, not as a memory word.
    const SaveRecord& save = frame.saveMap.at(1).at(0);
    EXPECT_EQ(save.inRegister, 0x7f);
    EXPECT_EQ(save.reg, 9);
    EXPECT_EQ(save.subReg, 1);
}

// -------------------------------------------------------------- memory words

struct MemoryWordCase {
    // One stored word and what it must turn into. The two flags describe the same top bit in
    // opposite senses, so in each row exactly one of them is 1.
    uint32_t word;
    uint32_t memoryOffset;
    uint8_t highBitClear;  // VarLocation
    uint8_t highBitSet;    // SaveRecord
};

// The offset is the word without its top bit, for example 0xffffffff gives 0x7fffffff with the bit
// set. The same word is put into a variable, a subroutine interval, a frame pointer interval and a
// save, because each of these places must split it alike.
TEST(FinalizerReader, MemoryWordsSplitIntoOffsetAndHighBit) {
    const MemoryWordCase cases[] = {
        {0x80000010u, 16, 0, 1},
        {0x00000010u, 16, 1, 0},
        {0x80000000u, 0, 0, 1},
        {0x00000000u, 0, 1, 0},
        {0xffffffffu, 0x7fffffffu, 0, 1},
        {0x7fffffffu, 0x7fffffffu, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word);
        FinalizerFileWriter file(3);
        file.function("f")
            .variable("V1", {{0, 1, Location::memory(c.word, 5)}})
            .subroutine("s", 0, 1, {{0, 1, Location::memory(c.word)}})
            .framePointer({{0, 1, Location::memory(c.word)}})
            .save(0, {Save::inMem(32, 4, c.word)});
        FunctionRecordList records = parse(file.bytes());
        ASSERT_EQ(records.size(), 1u);
        // The three VarLocation cases share one set of checks. The pointers lead into `records`,
        // which lives until the end of the loop body.
        for (const VarLocation* location : std::initializer_list<const VarLocation*>{
                 &entriesOf(records[0], "V1").at(0).location, &records[0].subroutines.at(0).intervals.at(0).location,
              &records[0].callFrame.framePointerIntervals.at(0).location}) {
            EXPECT_EQ(location->storageKind, 3);
            EXPECT_EQ(location->memoryOffset, c.memoryOffset);
            EXPECT_EQ(location->highBitClear, c.highBitClear);
            EXPECT_EQ(location->isMemory, 1);
            EXPECT_EQ(location->reg, 0);
            EXPECT_EQ(location->subReg, 0);
        }
        // The variable was written with kind 5 in place of the default, so this shows that the
        // kind is carried through and not derived from the storage kind.
        EXPECT_EQ(entriesOf(records[0], "V1").at(0).location.varKind, 5);
        const SaveRecord& save = records[0].callFrame.saveMap.at(0).at(0);
        EXPECT_EQ(save.memoryOffset, c.memoryOffset);
        EXPECT_EQ(save.highBitSet, c.highBitSet);
        EXPECT_EQ(save.reg, 0);
    }
}

TEST(FinalizerReader, MemoryLocationsInVersions1And2) {
    FinalizerFileWriter v1(1);
    v1.function("f").variable("V1", Location::memory(0x80000010u));
    FinalizerFileWriter v2(2);
    v2.function("f").variable("V1", Location::memory(0x10u), {{1, 1}});
    // parse() returns a temporary, and entriesOf() refers into it. Copying the VarLocation by
    // value is what makes this work; a reference kept here would dangle after the statement.
    const VarLocation a = entriesOf(parse(v1.bytes()).at(0), "V1").at(0).location;
    EXPECT_EQ(a.memoryOffset, 16u);
    EXPECT_EQ(a.highBitClear, 0);
    EXPECT_EQ(a.isMemory, 1);
    const VarLocation b = entriesOf(parse(v2.bytes()).at(0), "V1").at(0).location;
    EXPECT_EQ(b.memoryOffset, 16u);
    EXPECT_EQ(b.highBitClear, 1);
    EXPECT_EQ(b.isMemory, 1);
}

TEST(FinalizerReader, OnlyStorageKind3IsMemory) {
    FinalizerFileWriter file(1);
    // The same four bytes as reg 0x10 and subReg 0x8000 when the kind is not 3.
    file.function("f").variable("V1", Location{2, 4, 0x80000010u});
    // The word is 0x80000010: its low half 0x0010 becomes the register and its high half 0x8000
    // the sub-register. With storage kind 4 no bit is stripped and isMemory stays 0.
    const VarLocation location = entriesOf(parse(file.bytes()).at(0), "V1").at(0).location;
    expectRegister(location, 0x10, 0x8000, 2, 4);
}

// ---------------------------------------------------------------- failures

TEST(FinalizerReader, AWrongMagicIsRefusedAndNothingIsAppended) {
    // The magic is checked before anything is appended, so the caller's own record must be the
    // only one left even though a well-formed block follows the header.
    for (uint32_t magic : {0u, 0xdeadd00du, 0xdeadd011u, 0x0ed0addeu, 0xffffffffu}) {
        SCOPED_TRACE(magic);
        FinalizerFileWriter file(3);
        file.magic(magic).function("f").offset(0, 0);
        FunctionRecordList records;
        records.emplace_back("earlier", 0, 31);
        EXPECT_EQ(parseError<common::InputError>(file.bytes(), records), "Incorrect magic number");
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "earlier");
    }
}

TEST(FinalizerReader, AFileThatIsNoFinalizerFileIsRefusedWithTheReason) {
    test_support::TempDir dir;
    // Everything but the magic is a valid version 1 file, so the magic alone causes the refusal.
    FinalizerFileWriter(1).magic(0x12345678).writeTo(dir.file("bad.dbg"));
    test_support::writeFileBytes(dir.file("empty.dbg"), {});
    struct Case {
        const char* what;
        std::string path;
        std::string message;
    };
    // An empty file opens without trouble and only then proves too short, so it counts as bad
    // input. A missing file is a fault of the environment instead. The prefixes from readError()
    // tell the two apart.
    const Case cases[] = {
        {"a wrong magic", dir.file("bad.dbg"), "input: Incorrect magic number"},
        {"a missing file", dir.file("absent.dbg"), "environment: Failed to open finalizer debug info file."},
        {"an empty file", dir.file("empty.dbg"), std::string("input: ") + truncatedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FunctionRecordList records;
        EXPECT_EQ(readError(c.path, records), c.message);
        EXPECT_TRUE(records.empty());
    }
}

TEST(FinalizerReader, ADirectoryIsNotAFinalizerFile) {
    test_support::TempDir dir;
    FunctionRecordList records;
    // Whether a directory fails on opening or on reading depends on the platform, so neither the
    // type nor the message is pinned, only that something is thrown and no record is added.
    EXPECT_THROW(finalizer_debug_info::readFinalizerDebugInfo(dir.path(), records, 31), std::exception);
    EXPECT_TRUE(records.empty());
}

// Every cut of a file must fail with the truncation error and append only
// the records that were complete before the cut. The cut bytes are copied to
// a buffer of exactly that size, so that a read past it is caught by the
// address sanitizer.
void expectEveryCutFails(const common::ByteArray& whole, std::size_t firstBlockEnd) {
    // The full length is left out, since the whole file parses. firstBlockEnd is the offset just
    // past the first block; a caller whose file has one block passes size + 1, which no cut can
    // reach, so that no new record is ever expected.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        // A cut of length 0 still allocates one byte, but the parser is then given a null pointer
        // with size 0, which it must refuse without touching it.
        std::unique_ptr<unsigned char[]> cut(new unsigned char[length == 0 ? 1 : length]);
        std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length), cut.get());
        FunctionRecordList records;
        records.emplace_back("earlier", 0, 31);
        try {
            finalizer_debug_info::parseFinalizerDebugInfo(length == 0 ? nullptr : cut.get(), length, records, 31);
            ADD_FAILURE() << "no exception";
        } catch (const common::InputError& e) {
            EXPECT_STREQ(e.what(), truncatedMessage);
        }
        ASSERT_GE(records.size(), 1u);
        EXPECT_EQ(records[0].name, "earlier");
        // The list starts with one record of the caller's. A cut at or past firstBlockEnd adds the
        // finished first block and makes it two; a block cut in the middle must leave no
        // half-filled record behind.
        EXPECT_EQ(records.size(), length >= firstBlockEnd ? 2u : 1u);
    }
}

// A small version 3 block with one of everything.
void addSmallVersion3Block(FinalizerFileWriter& file) {
    // Each optional part is present and both location forms occur, so that cutting byte by byte
    // lands inside every kind of field. The block must stay the first in its file, because
    // firstBlockEnd is worked out from it.
    file.function("k", 0x10)
        .offset(0, 0)
        .index(2, 8)
        .variable("V5", {{5, 9, Location::reg(7, 1)}, {1, 2, Location::memory(0x80000004)}})
        .subroutine("s", 1, 2, {{3, 4, Location::reg(5)}})
        .frameWord(4)
        .framePointer({{0, 8, Location::reg(1)}})
        .callerFramePointer({{0, 8, Location::memory(4)}})
        .returnAddress({{0, 8, Location::reg(2)}})
        .save(1, {Save::inReg(32, 4, 1), Save::inMem(64, 4, 0x80000008)})
        .secondSave(2, {Save::inMem(96, 4, 12)});
}

TEST(FinalizerReader, EveryCutOfAVersion3FileFailsCleanly) {
    FinalizerFileWriter one(3);
    addSmallVersion3Block(one);
    // The same first block, then a second one.
    FinalizerFileWriter both(3);
    // The block must be identical to the one in `one`. Both files have a header of the same size,
    // so the length of the one-block file is also the offset at which the first block ends in this
    // one.
    addSmallVersion3Block(both);
    both.function("h", 0x20).offset(1, 1).variable("V1", {{0, 1, Location::reg(1)}});

    const common::ByteArray oneBytes = one.bytes();
    const common::ByteArray bothBytes = both.bytes();
    // The uncut files must parse, otherwise every cut could fail for a reason unrelated to its
    // length.
    ASSERT_EQ(parse(oneBytes).size(), 1u);
    ASSERT_EQ(parse(bothBytes).size(), 2u);
    expectEveryCutFails(oneBytes, oneBytes.size() + 1);
    // Cuts from oneBytes.size() onward leave the first block whole and damage only the second, so
    // they must keep "k" and drop "h".
    expectEveryCutFails(bothBytes, oneBytes.size());
}

TEST(FinalizerReader, EveryCutOfVersion1And2FilesFailsCleanly) {
    FinalizerFileWriter v1(1);
    // A memory and a register location are both included, and in version 2 one variable with two
    // ranges and one with an empty name and none, so the cuts fall within the parts that differ
    // between these versions.
    v1.function("k", 1).offset(0, 0).index(1, 1).variable("V1", Location::memory(8)).variable("T2", Location::reg(3));
    FinalizerFileWriter v2(2);
    v2.function("k", 1).offset(0, 0).variable("V1", Location::reg(1), {{1, 2}, {3, 4}}).variable("", Location::reg(2));
    for (const auto& file : {v1.bytes(), v2.bytes()}) expectEveryCutFails(file, file.size() + 1);
}

TEST(FinalizerReader, AFunctionCountBeyondTheBlocksIsTruncation) {
    FinalizerFileWriter file(3);
    // functionCount() overrides the count in the header while only one block is added, so the
    // reader runs out of bytes where the second block should begin.
    file.functionCount(2).function("f").offset(0, 0);
    FunctionRecordList records;
    EXPECT_EQ(parseError<common::InputError>(file.bytes(), records), truncatedMessage);
    ASSERT_EQ(records.size(), 1u);  // the complete first block
    EXPECT_EQ(records[0].name, "f");
}

// A count that the remaining bytes cannot hold fails at once, before any
// memory is set aside for it or any item is looked for.
TEST(FinalizerReader, HugeCountsInATinyFileFailFast) {
    // Each file claims far more items than it has bytes for. The 24 zero bytes after most of the
    // counts leave room for some data, so the failure has to come from the size of the count and
    // not merely from the file ending right behind it.
    std::vector<common::ByteArray> files;
    {
        FinalizerFileWriter file(1);
        file.function("f").offsetCount(0xffffffffu).raw(common::ByteArray(24, 0));
        files.push_back(file.bytes());
    }
    {
        FinalizerFileWriter file(2);
        file.function("f").indexCount(0xffffffffu).raw(common::ByteArray(24, 0));
        files.push_back(file.bytes());
    }
    // The variable count is tried in all three versions because the layout of a variable differs
    // between them, and with it the least number of bytes one takes.
    for (int version : {1, 2, 3}) {
        FinalizerFileWriter file(version);
        file.function("f").variableCount(0xffffffffu).raw(common::ByteArray(24, 0));
        files.push_back(file.bytes());
    }
    {
        FinalizerFileWriter file(3);
        file.function("f").subroutineCount(0xffff).raw(common::ByteArray(24, 0));
        files.push_back(file.bytes());
    }
    {
        FinalizerFileWriter file(3);
        file.function("f").saveCount(0xffff).raw(common::ByteArray(24, 0));
        files.push_back(file.bytes());
    }
    {
        FinalizerFileWriter file(3);
        file.function("f").secondSaveCount(0xffff).raw(common::ByteArray(24, 0));
        files.push_back(file.bytes());
    }
    {
        // Counts inside items that the bytes left cannot hold.
        FinalizerFileWriter v2(2);
        // By hand: name length 1, 'V', the two kind bytes, four bytes of location, then a range
        // count of 0xffff. In version 3 the range count follows the name directly, since the
        // location belongs to the range.
        v2.function("f").variableBytes({1, 'V', 2, 2, 0, 0, 0, 0, 0xff, 0xff}).raw(common::ByteArray(24, 0));
        files.push_back(v2.bytes());
        FinalizerFileWriter v3(3);
        v3.function("f").variableBytes({1, 'V', 0xff, 0xff}).raw(common::ByteArray(24, 0));
        files.push_back(v3.bytes());
        FinalizerFileWriter subroutine(3);
        // Name length 1, 's', four bytes each for start and end, then an interval count of 0xffff.
        // Nothing is added behind it here.
        subroutine.function("f").subroutineBytes({1, 's', 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff});
        files.push_back(subroutine.bytes());
        FinalizerFileWriter frame(3);
        // frame word, frame pointer flag 1, then an interval count of 0xffff
        frame.function("f").callFrameBytes({0, 0, 1, 0xff, 0xff}).raw(common::ByteArray(24, 0));
        files.push_back(frame.bytes());
        FinalizerFileWriter save(3);
        // frame word, three clear flags, one save entry with key 1 and 0xffff records
        save.function("f").callFrameBytes({0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0xff, 0xff}).raw(common::ByteArray(24, 0));
        files.push_back(save.bytes());
    }
    for (const auto& bytes : files) {
        SCOPED_TRACE(bytes.size());
        // Guards the test itself: a file that grew large would no longer show that a huge count is
        // refused in a tiny one.
        EXPECT_LE(bytes.size(), 64u);
        EXPECT_EQ(parseError<common::InputError>(bytes), truncatedMessage);
    }
}

TEST(FinalizerReader, AStringLongerThanTheFileIsTruncation) {
    // The header announces one function but no block is written, so the bytes added next are read
    // as the start of that block: a length of 200 with just 10 characters behind it. The length
    // must be compared with what is left before the name is copied.
    common::ByteArray bytes = FinalizerFileWriter(3).functionCount(1).bytes();
    bytes.push_back(200);  // a name of 200 bytes
    bytes.insert(bytes.end(), 10, 'a');
    EXPECT_EQ(parseError<common::InputError>(bytes), truncatedMessage);
}

}  // namespace
