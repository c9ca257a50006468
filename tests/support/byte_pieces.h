// Pieces of hand-made DWARF bytes, for tests that build sections by hand.
//
//   Bytes list = join({fixed(0x100, 8), uleb(300), sleb(-2), {DW_OP_reg1}});
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "common/byte_writer.h"

namespace test_support {

inline std::vector<unsigned char> uleb(uint64_t value) {
    std::vector<unsigned char> out;
    common::appendUleb128(out, value);
    return out;
}

inline std::vector<unsigned char> sleb(int64_t value) {
    std::vector<unsigned char> out;
    common::appendSleb128(out, value);
    return out;
}

// `size` bytes (1 to 8), low byte first.
inline std::vector<unsigned char> fixed(uint64_t value, std::size_t size) {
    std::vector<unsigned char> out;
    common::appendLittleEndian(out, value, size);
    return out;
}

inline std::vector<unsigned char> join(std::initializer_list<std::vector<unsigned char>> pieces) {
    std::vector<unsigned char> out;
    for (const std::vector<unsigned char>& piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

}  // namespace test_support
