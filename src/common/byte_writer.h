// Appends little-endian and LEB128 values to a byte vector; the writing
// counterpart of ByteReader.
//
//   std::vector<unsigned char> out;
//   common::appendU32(out, magic);                  // low byte first
//   common::appendLittleEndian(out, address, size); // 1 to 8 bytes
//   common::appendUleb128(out, reg);
//   common::appendSleb128(out, offset);
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace common {

// The low `size` bytes of `value`, low byte first; bytes past the eighth are
// zero.
inline void appendLittleEndian(std::vector<unsigned char>& out, uint64_t value, std::size_t size) {
    // Grown once, then filled: the writers append millions of small values.
    const std::size_t at = out.size();
    out.resize(at + size);
    unsigned char* bytes = out.data() + at;
    for (std::size_t i = 0; i < size && i < 8; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A size known here: byte by byte, each push_back inline, where the resize
// above calls out to clear what it grows by (the table and the writers'
// fixed-size fields are millions of these).
template <std::size_t size>
void appendFixed(std::vector<unsigned char>& out, uint64_t value) {
    static_assert(size <= 8, "at most eight bytes");
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

inline void appendU8(std::vector<unsigned char>& out, uint8_t value) { out.push_back(value); }
inline void appendU16(std::vector<unsigned char>& out, uint16_t value) { appendFixed<2>(out, value); }
inline void appendU32(std::vector<unsigned char>& out, uint32_t value) { appendFixed<4>(out, value); }
inline void appendU64(std::vector<unsigned char>& out, uint64_t value) { appendFixed<8>(out, value); }

// Seven bits a byte, low group first; every byte but the last has bit 7 set.
inline void appendUleb128(std::vector<unsigned char>& out, uint64_t value) {
    do {
        const auto byte = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
        out.push_back(value != 0 ? byte | 0x80 : byte);
    } while (value != 0);
}

// As appendUleb128, ending once the rest is only sign bits and bit 6 of the
// last byte already says the sign.
inline void appendSleb128(std::vector<unsigned char>& out, int64_t value) {
    for (;;) {
        const auto byte = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;  // arithmetic: the sign is kept
        const bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
        out.push_back(done ? byte : byte | 0x80);
        if (done) return;
    }
}

// How many bytes appendUleb128 and appendSleb128 write for `value`.
inline std::size_t uleb128Size(uint64_t value) {
    std::size_t size = 1;
    while (value >>= 7) ++size;
    return size;
}
inline std::size_t sleb128Size(int64_t value) {
    for (std::size_t size = 1;; ++size) {
        const auto byte = static_cast<unsigned char>(value & 0x7f);
        value >>= 7;
        if ((value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0)) return size;
    }
}

}  // namespace common
