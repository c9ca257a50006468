// Decodes a DWARF location expression (DWARF 2 to 5 and the GNU
// extensions) from its bytes into the model's operations, without libdwarf.
//
//   LocationUnit unit{version, addressSize, offsetSize};   // its bases too
//   AddressSection addresses{debugAddr, unit};
//   std::vector<LocationOp> ops;
//   decodeLocationExpression(bytes, length, unit, addresses, unitBytes, ops);
//
// The operands are those the model has always kept (debug_info_model.h):
// signed operands sign-extended into 64 bits, block operands (the
// entry-value expressions, DW_OP_implicit_value, DW_OP_const_type's value)
// copied into the unit's bytes and held as (length, offset),
// DW_OP_addrx/DW_OP_constx resolved through .debug_addr into
// DW_OP_addr/DW_OP_constu, DW_OP_entry_value given as DW_OP_GNU_entry_value.
// Every read stays inside the expression; a malformed expression throws
// BadDwarf "Unhandled error.: <why>".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/line_program_decoder.h"

namespace dwarf_info {

// What the bytes of a unit's locations are read with.
struct LocationUnit {
    uint16_t version = 4;
    uint8_t addressSize = 8;
    uint8_t offsetSize = 4;
    // The root's DW_AT_low_pc: what the offsets of a list count from until
    // the list names a base of its own.
    uint64_t baseAddress = 0;
    uint64_t addrBase = 0;      // DW_AT_addr_base, 0 without
    uint64_t loclistsBase = 0;  // DW_AT_loclists_base, 0 without
};

// The failure of a location's decoding: "Unhandled error.: " + `why`.
[[noreturn]] void refuseLocation(const char* why);

// A bounded little-endian cursor over location bytes. LEB128 values are
// read as the consumer always read them: at most 10 bytes, bits past the
// 64th dropped. Every read past the end throws with `truncated`.
class LocationCursor {
public:
    LocationCursor(const unsigned char* data, std::size_t size, const char* truncated)
        : position_(data), end_(data + size), truncated_(truncated) {}

    bool atEnd() const { return position_ == end_; }
    std::size_t remaining() const { return static_cast<std::size_t>(end_ - position_); }
    const unsigned char* here() const { return position_; }

    uint8_t u8() {
        require(1);
        return *position_++;
    }
    // 0 to 8 bytes, low byte first.
    uint64_t fixed(unsigned size) {
        if (size > sizeof(uint64_t)) refuseLocation(truncated_);
        require(size);
        uint64_t value = 0;
        if (hostIsLittleEndian()) {
            std::memcpy(&value, position_, size);  // one load for the pairs of a list
        } else {
            for (unsigned i = size; i > 0; --i) value = (value << 8) | position_[i - 1];
        }
        position_ += size;
        return value;
    }
    uint64_t uleb() { return leb(false); }
    uint64_t sleb() { return leb(true); }
    const unsigned char* take(uint64_t size) {
        require(size);
        const unsigned char* start = position_;
        position_ += size;
        return start;
    }
    void require(uint64_t size) const {
        if (size > remaining()) refuseLocation(truncated_);
    }

private:
    static bool hostIsLittleEndian() {
        const uint16_t one = 1;
        unsigned char first = 0;
        std::memcpy(&first, &one, 1);
        return first == 1;
    }

    uint64_t leb(bool isSigned) {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            if (position_ == end_ || shift > 63) refuseLocation(truncated_);
            const uint8_t byte = *position_++;
            value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) != 0) continue;
            if (isSigned && shift < 57 && (byte & 0x40) != 0) value |= ~uint64_t{0} << (shift + 7);
            return value;
        }
    }

    const unsigned char* position_;
    const unsigned char* end_;
    const char* truncated_;
};

// .debug_addr as a unit's indexes name it (from its DW_AT_addr_base).
class AddressSection {
public:
    AddressSection(SectionSpan section, const LocationUnit& unit) : section_(section), unit_(unit) {}
    // False when the index names no address inside the section.
    bool find(uint64_t index, uint64_t& address) const;

private:
    SectionSpan section_;
    const LocationUnit& unit_;
};

// Appends the operations of the `length` bytes at `expression` to `ops`,
// the bytes of their block operands to `bytes`. Without `bytes` the
// expression is only checked: no block is kept (their offsets are 0) and
// no index of .debug_addr is looked up.
void decodeLocationExpression(const unsigned char* expression, std::size_t length, const LocationUnit& unit,
                              const AddressSection& addresses, UnitBytes* bytes, std::vector<LocationOp>& ops);

}  // namespace dwarf_info
