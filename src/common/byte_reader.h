// Bounds-checked little-endian cursor over a byte span.
//
//   ByteReader r(data, size);
//   uint32_t magic = r.u32();      // throws ByteReader::Truncated past the end
//   std::string s = r.bytes(n);    // length checked before anything is copied
//   uint64_t n = r.uleb128();      // LEB128 values and NUL-ended strings too
//
// Every read checks the remaining length first, so a count taken from the
// input can never make the cursor pass the end or allocate for bytes that are
// not there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "common/errors.h"

namespace common {

class ByteReader {
public:
    // Thrown when a read would pass the end of the span.
    class Truncated : public InputError {
    public:
        explicit Truncated(const std::string& what) : InputError(what) {}
    };

    // `size` may be SIZE_MAX for a span whose length the caller does not know
    // (the exported read hands over a bare pointer).
    ByteReader(const void* data, std::size_t size, std::string truncatedMessage = "Input is truncated.")
        : data_(static_cast<const unsigned char*>(data)), size_(size), message_(std::move(truncatedMessage)) {}

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool atEnd() const { return pos_ == size_; }

    uint8_t u8() { return static_cast<uint8_t>(fixed(1)); }
    uint16_t u16() { return static_cast<uint16_t>(fixed(2)); }
    uint32_t u32() { return static_cast<uint32_t>(fixed(4)); }
    uint64_t u64() { return fixed(8); }
    // 1 to 8 bytes, low byte first.
    uint64_t unsignedOfSize(std::size_t n) { return fixed(n); }

    // Bits past the 64th are dropped; the bytes still count.
    uint64_t uleb128() {
        uint64_t value = 0;
        for (unsigned shift = 0;; shift += 7) {
            const uint8_t byte = u8();
            if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) return value;
        }
    }
    int64_t sleb128() {
        uint64_t value = 0;
        unsigned shift = 0;
        uint8_t byte = 0;
        do {
            byte = u8();
            if (shift < 64) value |= static_cast<uint64_t>(byte & 0x7f) << shift;
            shift += 7;
        } while ((byte & 0x80) != 0);
        if (shift < 64 && (byte & 0x40) != 0) value |= ~uint64_t{0} << shift;
        return static_cast<int64_t>(value);
    }
    // The string up to the next NUL, which must lie inside the span; the
    // cursor moves past the NUL.
    const char* cstring() {
        const void* end = std::memchr(data_ + pos_, 0, size_ - pos_);
        if (end == nullptr) throw Truncated(message_);
        const char* text = reinterpret_cast<const char*>(data_ + pos_);
        pos_ = static_cast<std::size_t>(static_cast<const unsigned char*>(end) - data_) + 1;
        return text;
    }
    // Moves to `position`, which may be the end but not past it.
    void seek(std::size_t position) {
        if (position > size_) throw Truncated(message_);
        pos_ = position;
    }

    // Pointer to the next `n` bytes, then skips them.
    const unsigned char* take(std::size_t n) {
        require(n);
        const unsigned char* p = data_ + pos_;
        pos_ += n;
        return p;
    }
    void skip(std::size_t n) { take(n); }
    std::string bytes(std::size_t n) {
        const unsigned char* p = take(n);
        return std::string(reinterpret_cast<const char*>(p), n);
    }
    // Fails unless `n` more bytes exist; for checking a count before using it.
    void require(std::size_t n) const {
        if (n > size_ - pos_) throw Truncated(message_);
    }
    // Fails unless `count` items of `itemSize` bytes each can still follow.
    void requireItems(uint64_t count, std::size_t itemSize) const {
        if (itemSize != 0 && count > (size_ - pos_) / itemSize) throw Truncated(message_);
    }

private:
    uint64_t fixed(std::size_t n) {
        const unsigned char* p = take(n);
        uint64_t value = 0;
        for (std::size_t i = 0; i < n; ++i) value |= static_cast<uint64_t>(p[i]) << (8 * i);
        return value;
    }

    const unsigned char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    std::string message_;
};

}  // namespace common
