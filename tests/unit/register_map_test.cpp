// The register map: built-in entries, appending, and the names that DWARF
// register numbers stand for.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "finalizer/register_map.h"

namespace {

using finalizer_debug_info::RegisterMap;

// Keeps the iteration order of entries(), so comparing the result checks the order of the names as
// well as their presence.
std::vector<std::string> names(const RegisterMap& map) {
    std::vector<std::string> result;
    for (const auto& [name, entries] : map.entries()) result.push_back(name);
    return result;
}

// The ASSERT lines return from this helper only, and the calling test goes on. They come first
// because the code below dereferences the list and takes its front. A size of exactly one also
// rules out a duplicated built-in entry.
void expectBuiltIn(const RegisterMap::EntryList* entries, char prefix, uint16_t reg, uint16_t subReg) {
    ASSERT_NE(entries, nullptr);
    ASSERT_EQ(entries->size(), 1u);
    const RegisterMap::Entry& entry = entries->front();
    EXPECT_EQ(entry.prefix, prefix);
    EXPECT_EQ(entry.start, 0u);
    EXPECT_EQ(entry.end, 0u);
    EXPECT_EQ(entry.location.varKind, 2);
    EXPECT_EQ(entry.location.storageKind, 2);
    EXPECT_EQ(entry.location.reg, reg);
    EXPECT_EQ(entry.location.subReg, subReg);
    EXPECT_EQ(entry.location.memoryOffset, 0u);
    EXPECT_EQ(entry.location.highBitClear, 0);
    EXPECT_EQ(entry.location.isMemory, 0);
}

TEST(RegisterMap, AFreshMapOfVersion31HoldsT1T2AndV16) {
    RegisterMap map(31);
    EXPECT_EQ(names(map), (std::vector<std::string>{"T1", "T2", "V16"}));
    expectBuiltIn(map.lookup("V16"), 'V', 125, 4);
    expectBuiltIn(map.lookup("T2"), 'T', 10244, 0);
    expectBuiltIn(map.lookup("T1"), 'T', 10243, 0);
    // The version is a threshold, not an exact match: 1000 gives the same names as 31.
    EXPECT_EQ(names(RegisterMap(1000)), (std::vector<std::string>{"T1", "T2", "V16"}));
}

// The two T locations are those of version 31 under names one higher: 10243 moves from T1 to T2,
// and 10244 from T2 to T3.
TEST(RegisterMap, AFreshMapBelowVersion31HoldsT2T3AndV16) {
    for (uint32_t version : {0u, 30u}) {
        // Failures inside expectBuiltIn report the helper's own lines, so the trace is what tells
        // the versions apart.
        SCOPED_TRACE(version);
        RegisterMap map(version);
        EXPECT_EQ(names(map), (std::vector<std::string>{"T2", "T3", "V16"}));
        expectBuiltIn(map.lookup("V16"), 'V', 125, 4);
        expectBuiltIn(map.lookup("T3"), 'T', 10244, 0);
        expectBuiltIn(map.lookup("T2"), 'T', 10243, 0);
        EXPECT_EQ(map.lookup("T1"), nullptr);
    }
}

// A register number is turned into a name first, and that name is then looked up. The version
// passed to the lookup has to agree with the one the map was built for, since both the names held
// and the numbering shift at 31.
TEST(RegisterMap, LookupRegisterFindsTheBuiltInEntries) {
    RegisterMap map(31);
    expectBuiltIn(map.lookupRegister(16, 31), 'V', 125, 4);
    EXPECT_EQ(map.lookupRegister(17, 31), nullptr);
    // Register 74745 is T1 from version 31 on.
    expectBuiltIn(map.lookupRegister(74745, 31), 'T', 10243, 0);
    expectBuiltIn(map.lookupRegister(74746, 31), 'T', 10244, 0);

    // Below 31, 74744 is T1, which such a map does not hold; 74745 is T2.
    RegisterMap old(30);
    EXPECT_EQ(old.lookupRegister(74744, 30), nullptr);
    expectBuiltIn(old.lookupRegister(74745, 30), 'T', 10243, 0);
    // 74746 is 2 past 74744, which gives T2 from version 31 on and T3 below it. Both names lead to
    // 10244, so a register keeps its location across the versions.
    expectBuiltIn(old.lookupRegister(74746, 30), 'T', 10244, 0);
}

struct NameCase {
    uint64_t reg;
    uint32_t version;
    const char* name;
};

// T names cover 74744 to 74999 and S names 73728 to 73743; any other number becomes V followed by
// the whole number in decimal. Below version 31 the T index is one higher, so 74999 is T255 at 31
// but T256 at 30. The S range does not shift. The largest 64-bit value checks that nothing is
// truncated on the way to the name.
TEST(RegisterMap, RegisterNamesFollowTheTSAndVRanges) {
    const NameCase cases[] = {
        {16, 31, "V16"},
        {0, 31, "V0"},
        {74745, 31, "T1"},
        {74744, 31, "T0"},
        {74744, 30, "T1"},
        {74744, 0, "T1"},
        {74744 + 255, 31, "T255"},
        {74744 + 255, 30, "T256"},
        {74744 + 256, 31, "V75000"},
        {74744 + 256, 30, "V75000"},
        {74743, 31, "V74743"},
        {73728, 31, "S0"},
        {73728, 0, "S0"},
        {73728 + 15, 31, "S15"},
        {73728 + 16, 31, "V73744"},
        {73727, 31, "V73727"},
        {UINT64_MAX, 31, "V18446744073709551615"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegisterMap::registerName(c.reg, c.version), c.name) << c.reg << " version " << c.version;
    }
}

TEST(RegisterMap, SAndOutOfRangeRegistersFindNothingOnAFreshMap) {
    RegisterMap map(31);
    EXPECT_EQ(map.lookupRegister(73728, 31), nullptr);
    EXPECT_EQ(map.lookupRegister(73728 + 16, 31), nullptr);

    RegisterMap::Entry entry;
    entry.prefix = 'S';
    entry.location.reg = 1;
    map.append("S0", entry);
    // The same entry is changed and appended again, so S0 still reading 1 below shows that the map
    // holds its own copy.
    entry.location.reg = 2;
    // 73728 + 16 is 73744, one past S15, so it is looked up under its V name.
    map.append("V73744", entry);
    ASSERT_NE(map.lookupRegister(73728, 31), nullptr);
    EXPECT_EQ(map.lookupRegister(73728, 31)->front().location.reg, 1);
    ASSERT_NE(map.lookupRegister(73728 + 16, 31), nullptr);
    EXPECT_EQ(map.lookupRegister(73728 + 16, 31)->front().location.reg, 2);
}

TEST(RegisterMap, AppendingToV16KeepsTheBuiltInEntryFirst) {
    RegisterMap map(31);
    RegisterMap::Entry entry;
    entry.prefix = 'V';
    entry.start = 3;
    entry.end = 7;
    entry.location.storageKind = 3;
    entry.location.memoryOffset = 64;
    entry.location.isMemory = 1;
    map.append("V16", entry);

    const RegisterMap::EntryList* list = map.lookup("V16");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    // The built-in entry stays at the front, so code that reads only the first entry sees no
    // change after an append.
    EXPECT_EQ((*list)[0].location.reg, 125);
    EXPECT_EQ((*list)[1].start, 3u);
    EXPECT_EQ((*list)[1].end, 7u);
    EXPECT_EQ((*list)[1].location.memoryOffset, 64u);
    // Compares pointers: both lookups must hand out the very same list, not equal copies.
    EXPECT_EQ(map.lookupRegister(16, 31), list);
}

TEST(RegisterMap, AppendCreatesANameAndKeepsAppendOrder) {
    RegisterMap map(31);
    EXPECT_EQ(map.lookup("V5"), nullptr);
    // The starts are deliberately out of order; sorting by start would give 1, 5, 9 and fail
    // below.
    for (uint64_t start : {9u, 1u, 5u}) {
        RegisterMap::Entry entry;
        entry.start = start;
        map.append("V5", entry);
    }
    const RegisterMap::EntryList* list = map.lookup("V5");
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ((*list)[0].start, 9u);
    EXPECT_EQ((*list)[1].start, 1u);
    EXPECT_EQ((*list)[2].start, 5u);
    EXPECT_EQ(map.lookupRegister(5, 31), list);
}

TEST(RegisterMap, NamesAreOrderedBytewise) {
    RegisterMap map(31);
    map.append("V", {});
    map.append("V1", {});
    // These bytes are above 0x7F. Compared as signed chars they would be negative and sort before
    // "T1"; compared as unsigned bytes they come last.
    map.append("\xC3\xA9", {});
    map.append("", {});
    EXPECT_EQ(names(map), (std::vector<std::string>{"", "T1", "T2", "V", "V1", "V16", "\xC3\xA9"}));
}

TEST(RegisterMap, ACopyHoldsItsOwnEntries) {
    RegisterMap original(31);
    RegisterMap copy = original;
    // One append extends an existing list and the other adds a new name, so sharing at either
    // level would show up in the copy.
    original.append("V16", {});
    original.append("V9", {});
    EXPECT_EQ(copy.lookup("V16")->size(), 1u);
    EXPECT_EQ(copy.lookup("V9"), nullptr);
    EXPECT_EQ(original.lookup("V16")->size(), 2u);
}

}  // namespace
