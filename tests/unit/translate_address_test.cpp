// Function records: construction, address translation through the selected
// map, its extremes, copies, and the process-wide empty record.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "common/errors.h"
#include "finalizer/function_record.h"

namespace {

using finalizer_debug_info::ActiveMap;
using finalizer_debug_info::emptyFunctionRecord;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::FunctionRecordList;

// Turns the outcome of a translation into text that a test can compare: the message of the
// InputError, or an empty string when the address translates. The translated value is dropped, and
// an exception of another type passes through to fail the test.
std::string translationError(const FunctionRecord& record, uint64_t address) {
    try {
        record.translateAddress(address);
    } catch (const common::InputError& e) {
        return e.what();
    }
    return "";
}

// The values equal their keys, so an exact hit returns the address asked for and rounding up to
// the next key shows at once. The base 0x400 is nonzero, yet address 0 must still translate to 0:
// the base is not added.
FunctionRecord recordWithKeys0_16_32() {
    FunctionRecord record("f", 0x400, 31);
    record.offsetMap = {{0, 0x0}, {16, 0x10}, {32, 0x20}};
    record.activeMap = ActiveMap::offsetMap;
    return record;
}

TEST(FunctionRecord, ConstructionMakesAnEmptyRecordWithAFreshRegisterMap) {
    FunctionRecord record("kernel", 0x1234, 30);
    EXPECT_EQ(record.name, "kernel");
    EXPECT_EQ(record.baseOffset, 0x1234u);
    EXPECT_EQ(record.registerMapVersion, 30u);
    EXPECT_TRUE(record.offsetMap.empty());
    EXPECT_TRUE(record.indexMap.empty());
    EXPECT_EQ(record.activeMap, ActiveMap::none);
    // Null stands for "no map selected". A map that is selected but empty still gives a pointer,
    // as the next test shows.
    EXPECT_EQ(record.active(), nullptr);
    EXPECT_TRUE(record.subroutines.empty());
    EXPECT_NE(record.registerMap.lookup("T3"), nullptr);  // version 30 numbering
    EXPECT_EQ(record.registerMap.entries().size(), 3u);
    EXPECT_EQ(record.callFrame.hasFramePointer, 0);
    EXPECT_TRUE(record.callFrame.saveMap.empty());
}

TEST(FunctionRecord, ActiveSelectsTheChosenMap) {
    FunctionRecord record("f", 0, 31);
    record.activeMap = ActiveMap::offsetMap;
    EXPECT_EQ(record.active(), &record.offsetMap);
    record.activeMap = ActiveMap::indexMap;
    EXPECT_EQ(record.active(), &record.indexMap);
}

TEST(TranslateAddress, LowerBoundThenLargestValuePlus8) {
    FunctionRecord record = recordWithKeys0_16_32();
    EXPECT_EQ(record.translateAddress(0), 0x0u);
    EXPECT_EQ(record.translateAddress(16), 0x10u);
    // 17 lies between keys 16 and 32, so key 32 answers with 0x20. For 33 no key is left, and the
    // result is the largest value plus 8: 0x20 + 8 = 0x28, however far past the end the address
    // lies.
    EXPECT_EQ(record.translateAddress(17), 0x20u);  // the next greater key, never a smaller one
    EXPECT_EQ(record.translateAddress(32), 0x20u);
    EXPECT_EQ(record.translateAddress(33), 0x28u);  // past every key
    EXPECT_EQ(record.translateAddress(0xffffffffu), 0x28u);
}

TEST(TranslateAddress, TheSearchUsesTheLow32BitsOfTheAddress) {
    FunctionRecord record = recordWithKeys0_16_32();
    // The low half of 0x100000010 is 16, an exact key. The upper half is neither searched nor
    // added back to the result. In the last case the low half is 33, past every key, hence 0x28.
    EXPECT_EQ(record.translateAddress(0x100000010ULL), 0x10u);
    EXPECT_EQ(record.translateAddress(0x100000011ULL), 0x20u);
    EXPECT_EQ(record.translateAddress(0x100000021ULL), 0x28u);
}

TEST(TranslateAddress, PastTheLastKeyTheLargestValueCountsNotTheLastKeysValue) {
    FunctionRecord record("f", 0, 31);
    // Values fall as keys rise, which separates the two readings: past key 16 the largest value
    // gives 0x30 + 8 = 0x38, where the last key's own value would give 0x18.
    record.indexMap = {{0, 0x30}, {16, 0x10}};
    record.activeMap = ActiveMap::indexMap;
    EXPECT_EQ(record.translateAddress(8), 0x10u);
    EXPECT_EQ(record.translateAddress(17), 0x38u);
}

TEST(TranslateAddress, AnEmptyOrMissingMapAlwaysFails) {
    FunctionRecord record("f", 0, 31);
    EXPECT_EQ(translationError(record, 0), "Did not find matching address");  // no map selected
    record.activeMap = ActiveMap::offsetMap;
    // An empty map has no largest value to add 8 to, so even an address past every possible key
    // must fail rather than give a number.
    for (uint64_t address : {0ULL, 1ULL, 16ULL, 0xffffffffffffffffULL}) {
        EXPECT_EQ(translationError(record, address), "Did not find matching address") << address;
    }
    // The other map's contents do not matter.
    record.indexMap = {{0, 0}};
    // indexMap now holds an exact entry for 0, but offsetMap is still the selected one and there
    // is no fallback.
    EXPECT_EQ(translationError(record, 0), "Did not find matching address");
}

TEST(TranslateAddress, TheSelectedMapIsUsed) {
    FunctionRecord record("f", 0, 31);
    record.offsetMap = {{0, 0x100}};
    record.indexMap = {{0, 0x200}};
    record.activeMap = ActiveMap::offsetMap;
    EXPECT_EQ(record.translateAddress(0), 0x100u);
    record.activeMap = ActiveMap::indexMap;
    EXPECT_EQ(record.translateAddress(0), 0x200u);
}

TEST(FunctionRecord, ExtremesOfTheActiveMap) {
    FunctionRecord record("f", 0, 31);
    // -1 means that there is no entry to report, whether no map is selected or the selected one is
    // empty.
    EXPECT_EQ(record.largestKey(), -1);
    EXPECT_EQ(record.largestValue(), -1);
    EXPECT_EQ(record.smallestValue(), -1);
    record.offsetMap = {{4, 0x50}, {8, 0x20}, {0xfffffff0u, 0x30}};
    EXPECT_EQ(record.largestKey(), -1);  // nothing selected yet
    record.activeMap = ActiveMap::indexMap;
    EXPECT_EQ(record.largestKey(), -1);  // selected but empty
    EXPECT_EQ(record.largestValue(), -1);
    EXPECT_EQ(record.smallestValue(), -1);
    record.activeMap = ActiveMap::offsetMap;
    // A key above the signed 32-bit range must come back positive, so it cannot be confused with
    // the -1 of an empty map.
    EXPECT_EQ(record.largestKey(), 0xfffffff0LL);
    // The extremes are taken over the values, not from the ends of the map: 0x50 sits at the
    // smallest key and 0x20 in the middle.
    EXPECT_EQ(record.largestValue(), 0x50);
    EXPECT_EQ(record.smallestValue(), 0x20);
}

TEST(FunctionRecord, ACopyTranslatesThroughItsOwnMap) {
    FunctionRecord original = recordWithKeys0_16_32();
    FunctionRecord copy = original;
    // Key 16 exists and is overwritten; key 64 is new. Both changes would show in the copy if it
    // still looked at the original's map.
    original.offsetMap.assign(16, 0x999);
    original.offsetMap.assign(64, 0x1000);
    original.activeMap = ActiveMap::indexMap;

    EXPECT_EQ(copy.activeMap, ActiveMap::offsetMap);
    EXPECT_EQ(copy.active(), &copy.offsetMap);
    EXPECT_EQ(copy.translateAddress(16), 0x10u);
    EXPECT_EQ(copy.translateAddress(33), 0x28u);
    EXPECT_EQ(copy.largestKey(), 32);

    original.activeMap = ActiveMap::offsetMap;
    EXPECT_EQ(original.translateAddress(16), 0x999u);
    // Key 64 is now the next one after 33, so its value answers and the "largest plus 8" rule no
    // longer applies.
    EXPECT_EQ(original.translateAddress(33), 0x1000u);
}

TEST(FunctionRecord, RecordsInAListKeepTheirSelectionWhenTheListGrows) {
    FunctionRecordList records;
    records.push_back(recordWithKeys0_16_32());
    // Kept only to compare addresses; it must not be dereferenced once the list has grown.
    const FunctionRecord* before = &records.front();
    for (int i = 0; i < 64; ++i) records.emplace_back("g" + std::to_string(i), 0, 31);
    // Without a move to new storage the checks below would prove nothing, so the test stops here.
    ASSERT_NE(&records.front(), before);  // moved to new storage
    EXPECT_EQ(records.front().active(), &records.front().offsetMap);
    EXPECT_EQ(records.front().translateAddress(17), 0x20u);
}

TEST(EmptyFunctionRecord, IsTheVersion0RecordWithAllOnesBase) {
    EXPECT_EQ(emptyFunctionRecord.name, "");
    EXPECT_EQ(emptyFunctionRecord.baseOffset, 0xffffffffffffffffULL);
    EXPECT_EQ(emptyFunctionRecord.registerMapVersion, 0u);
    EXPECT_EQ(emptyFunctionRecord.activeMap, ActiveMap::none);
    EXPECT_TRUE(emptyFunctionRecord.offsetMap.empty());
    EXPECT_TRUE(emptyFunctionRecord.indexMap.empty());
    EXPECT_TRUE(emptyFunctionRecord.subroutines.empty());
    EXPECT_EQ(emptyFunctionRecord.callFrame.hasReturnAddress, 0);
    std::vector<std::string> names;
    for (const auto& [name, entries] : emptyFunctionRecord.registerMap.entries()) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"T2", "T3", "V16"}));
}

TEST(EmptyFunctionRecord, IsOneObjectThatACopyIsNot) {
    const FunctionRecord* marker = &finalizer_debug_info::emptyFunctionRecord;
    EXPECT_EQ(marker, &emptyFunctionRecord);
    FunctionRecord copy = emptyFunctionRecord;
    // Contents cannot tell the shared record from a copy, only the address can.
    EXPECT_NE(&copy, marker);
    EXPECT_EQ(copy.baseOffset, emptyFunctionRecord.baseOffset);
}

}  // namespace
