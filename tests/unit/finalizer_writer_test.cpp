// The test writer against hand-written bytes, so that the reader's round
// trips do not rest on the writer and the reader agreeing with each other.
#include <gtest/gtest.h>

#include <stdexcept>

#include "finalizer/finalizer_reader.h"
#include "finalizer/finalizer_writer.h"

namespace {

using finalizer_debug_info::FinalizerFileWriter;
using finalizer_debug_info::Location;
using finalizer_debug_info::Save;
using finalizer_debug_info::ValueRange;

// Everything the builder can add to a version 3 function goes into one record, so a changed field
// width, count or order anywhere in the layout shifts the bytes and fails the comparison.
TEST(FinalizerWriter, WritesTheVersion3Layout) {
    FinalizerFileWriter file(3);
    // The values make widths and byte order visible: 0x80000010 needs all 32 bits and must come
    // out as 10 00 00 80, and register 7 with second argument 1 becomes two 16-bit fields, 07 00
    // 01 00.
    file.function("k", 0x10)
        .offset(0, 4)
        .variable("V5", {{5, 9, Location::reg(7, 1)}})
        .subroutine("s", 1, 2)
        .frameWord(4)
        .framePointer({{0, 8, Location::memory(0x80000010)}})
        .save(1, {Save::inReg(0x20, 4, 3), Save::inMem(0x40, 4, 0x80000008)});
    // Sections the builder was not given still take up space, as a zero count or a zero presence
    // byte. Range bounds differ in width: the variable's 5 and 9 take two bytes each, the frame
    // pointer's 0 and 8 take four. Both kinds of save record are nine bytes long, with the fifth
    // byte telling register (1) from memory (0).
    const common::ByteArray expected = {
        0x10, 0xd0, 0xad, 0xde,  // magic, version 3
        0x01, 0x00,              // one function
        0x01, 'k',               // name
        0x10, 0x00, 0x00, 0x00,  // baseOffset
        0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00,  // offset table
        0x00, 0x00, 0x00, 0x00,                                                  // index table
        0x01, 0x00, 0x00, 0x00,                                                  // one variable
        0x02, 'V', '5', 0x01, 0x00, 0x05, 0x00, 0x09, 0x00, 0x02, 0x02, 0x07, 0x00, 0x01, 0x00,
        0x01, 0x00,                                                              // one subroutine
        0x01, 's', 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00,
        0x04, 0x00,                                                              // frameWord
        0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00,        // frame pointer
        0x02, 0x03, 0x10, 0x00, 0x00, 0x80,
        0x00,                                                                    // no caller's frame pointer
        0x00,                                                                    // no return address
        0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00,                          // save map: key 1, two records
        0x20, 0x00, 0x04, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00,
        0x40, 0x00, 0x04, 0x00, 0x00, 0x08, 0x00, 0x00, 0x80,
        0x00, 0x00,                                                              // empty second save map
    };
    EXPECT_EQ(file.bytes(), expected);
}

// The first magic byte rises with the version: 0x0e, 0x0f, then 0x10 for version 3. Neither older
// layout has anything after the variables.
TEST(FinalizerWriter, WritesTheVersion1And2Layouts) {
    FinalizerFileWriter v1(1);
    // In version 1 a variable is just a name and one location, so the bytes end with the location
    // and no range count.
    v1.function("f", 2).variable("V1", Location::reg(11));
    EXPECT_EQ(v1.bytes(), (common::ByteArray{0x0e, 0xd0, 0xad, 0xde, 0x01, 0x00, 0x01, 'f', 0x02, 0x00, 0x00,
                                             0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                                             0x00, 0x00, 0x02, 'V', '1', 0x02, 0x02, 0x0b, 0x00, 0x00, 0x00}));
    FinalizerFileWriter v2(2);
    // Version 2 puts one location first and then a counted list of ranges that share it, whereas
    // version 3 gives each range its own location. V2 has no ranges and must still write a zero
    // count, 00 00.
    v2.function("f", 2).variable("V1", Location::reg(11), {{5, 9}}).variable("V2", Location::memory(8));
    EXPECT_EQ(v2.bytes(),
              (common::ByteArray{0x0f, 0xd0, 0xad, 0xde, 0x01, 0x00, 0x01, 'f', 0x02, 0x00, 0x00, 0x00, 0x00,
                                 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x02, 'V',
                                 '1', 0x02, 0x02, 0x0b, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x09, 0x00,
                                 0x02, 'V', '2', 0x02, 0x03, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00}));
}

// Misuse is refused at the call that asks for it, except for an overlong name, which is refused
// only when the bytes are produced.
TEST(FinalizerWriter, RefusesLayoutsTheVersionDoesNotHave) {
    EXPECT_THROW(FinalizerFileWriter(0), std::logic_error);
    EXPECT_THROW(FinalizerFileWriter(4), std::logic_error);
    FinalizerFileWriter v1(1);
    EXPECT_THROW(v1.function("f").variable("V1", Location::reg(1), {{1, 2}}), std::logic_error);
    FinalizerFileWriter v2(2);
    // Spelling out the vector type selects the overload for ranges with their own locations. It
    // must throw even when the list is empty, since the form itself is what version 2 lacks.
    EXPECT_THROW(v2.function("f").variable("V1", std::vector<ValueRange>{}), std::logic_error);
    EXPECT_THROW(v2.function("f").subroutine("s", 0, 1), std::logic_error);
    EXPECT_THROW(v2.function("f").frameWord(1), std::logic_error);
    FinalizerFileWriter v3(3);
    EXPECT_THROW(v3.function("f").variable("V1", Location::reg(1)), std::logic_error);
    FinalizerFileWriter longName(3);
    // The length prefix is a single byte, so 255 is the longest name that fits and 256 is the
    // first that does not. This call stands outside the expectation and must not throw.
    longName.function(std::string(256, 'x'));
    EXPECT_THROW(longName.bytes(), std::length_error);
}

// The writer is not used here, so a mistake shared by writer and reader cannot hide.
TEST(FinalizerWriter, HandWrittenBytesReadAsDocumented) {
    // Version 2: one function "f" at 2, variable V1 in reg 11 over (5, 9).
    const common::ByteArray bytes = {0x0f, 0xd0, 0xad, 0xde, 0x01, 0x00, 0x01, 'f', 0x02, 0x00, 0x00, 0x00,
                                     0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 'V', '1', 0x02,
                                     0x02, 0x0b, 0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x09, 0x00};
    finalizer_debug_info::FunctionRecordList records;
    finalizer_debug_info::parseFinalizerDebugInfo(bytes.data(), bytes.size(), records, 31);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "f");
    EXPECT_EQ(records[0].baseOffset, 2u);
    // The key stays 3 as stored; the base offset of 2 is not added to it.
    EXPECT_EQ(records[0].offsetMap, (finalizer_debug_info::TranslationMap{{3, 0x30}}));
    const auto* v1 = records[0].registerMap.lookup("V1");
    // The lookup yields a pointer, so a missing V1 has to stop the test before the dereferences
    // below.
    ASSERT_NE(v1, nullptr);
    ASSERT_EQ(v1->size(), 1u);
    EXPECT_EQ((*v1)[0].start, 5u);
    // The file stores the last covered position, 9, while the reader returns a half-open range, so
    // the end becomes 10.
    EXPECT_EQ((*v1)[0].end, 10u);
    EXPECT_EQ((*v1)[0].location.reg, 11);
}

}  // namespace
