// The little-endian and LEB128 encoders every byte format here is written with.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One encoder call and the bytes it should add. The call is held as a function so that encoders
// with different parameters fit in one table.
struct Case {
    std::string what;
    std::function<void(Bytes&)> write;
    Bytes expected;
};

TEST(ByteWriter, EncodesEachValueAsItsFormatSays) {
    constexpr int64_t int64Min = std::numeric_limits<int64_t>::min();
    constexpr uint64_t uint64Max = std::numeric_limits<uint64_t>::max();
    // LEB128 writes seven bits a byte, lowest first, with 0x80 set on all but the last. 624485
    // splits into 0x65, 0x0e and 0x26, giving e5 8e 26. In the signed form bit 0x40 of the last
    // byte is the sign, so 63 fits in one byte while 64 needs a closing 0x00, and -64 fits while
    // -65 needs a closing 0x7f. The 64-bit limits take ten bytes, since nine hold just 63 bits.
    // Fixed widths beyond eight bytes are filled with zeros.
    const Case cases[] = {
        {"u8", [](Bytes& b) { common::appendU8(b, 0xab); }, {0xab}},
        {"u16", [](Bytes& b) { common::appendU16(b, 0x1234); }, {0x34, 0x12}},
        {"u32", [](Bytes& b) { common::appendU32(b, 0xdeadbeef); }, {0xef, 0xbe, 0xad, 0xde}},
        {"u64", [](Bytes& b) { common::appendU64(b, 0x0102030405060708); }, {8, 7, 6, 5, 4, 3, 2, 1}},
        {"2 of 4 bytes", [](Bytes& b) { common::appendLittleEndian(b, 0x11223344, 2); }, {0x44, 0x33}},
        {"0 bytes", [](Bytes& b) { common::appendLittleEndian(b, 0x11223344, 0); }, {}},
        {"10 bytes", [](Bytes& b) { common::appendLittleEndian(b, uint64Max, 10); },
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0, 0}},

        {"uleb 0", [](Bytes& b) { common::appendUleb128(b, 0); }, {0x00}},
        {"uleb 127", [](Bytes& b) { common::appendUleb128(b, 127); }, {0x7f}},
        {"uleb 128", [](Bytes& b) { common::appendUleb128(b, 128); }, {0x80, 0x01}},
        {"uleb 624485", [](Bytes& b) { common::appendUleb128(b, 624485); }, {0xe5, 0x8e, 0x26}},
        {"uleb UINT64_MAX", [](Bytes& b) { common::appendUleb128(b, uint64Max); },
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},

        {"sleb 0", [](Bytes& b) { common::appendSleb128(b, 0); }, {0x00}},
        {"sleb 63", [](Bytes& b) { common::appendSleb128(b, 63); }, {0x3f}},
        {"sleb 64", [](Bytes& b) { common::appendSleb128(b, 64); }, {0xc0, 0x00}},
        {"sleb 127", [](Bytes& b) { common::appendSleb128(b, 127); }, {0xff, 0x00}},
        {"sleb 128", [](Bytes& b) { common::appendSleb128(b, 128); }, {0x80, 0x01}},
        {"sleb -1", [](Bytes& b) { common::appendSleb128(b, -1); }, {0x7f}},
        {"sleb -64", [](Bytes& b) { common::appendSleb128(b, -64); }, {0x40}},
        {"sleb -65", [](Bytes& b) { common::appendSleb128(b, -65); }, {0xbf, 0x7f}},
        {"sleb -123456", [](Bytes& b) { common::appendSleb128(b, -123456); }, {0xc0, 0xbb, 0x78}},
        {"sleb INT64_MIN", [](Bytes& b) { common::appendSleb128(b, int64Min); },
         {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x7f}},
        {"sleb INT64_MAX", [](Bytes& b) { common::appendSleb128(b, std::numeric_limits<int64_t>::max()); },
         {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00}},
    };
    for (const Case& c : cases) {
        // Appends: what the vector held stays in front.
        Bytes bytes{0x5a};
        c.write(bytes);
        // The same first byte goes in front of the expected bytes, so an encoder that cleared or
        // overwrote the vector would fail.
        Bytes expected{0x5a};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(bytes, expected) << c.what;
    }
}

// Checks writer and reader against each other, with values read in the order and widths they were
// written. The top bit is set in all four, so a sign extension on either side would show.
TEST(ByteWriter, ByteReaderReadsBackWhatWasWritten) {
    Bytes bytes;
    common::appendU8(bytes, 0xfe);
    common::appendU16(bytes, 0xbeef);
    common::appendU32(bytes, 0x80000001u);
    common::appendU64(bytes, 0xfedcba9876543210ull);
    common::ByteReader in(bytes.data(), bytes.size());
    EXPECT_EQ(in.u8(), 0xfe);
    EXPECT_EQ(in.u16(), 0xbeef);
    EXPECT_EQ(in.u32(), 0x80000001u);
    EXPECT_EQ(in.u64(), 0xfedcba9876543210ull);
    // The reader must have used up exactly 1 + 2 + 4 + 8 = 15 bytes; a value written too wide
    // would leave some over.
    EXPECT_TRUE(in.atEnd());
}

}  // namespace
