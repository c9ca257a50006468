// A section's bytes in chunks, each reserved once and never grown past
// that, so that stored bytes never move and a large section is not held
// twice while it grows; each chunk reaches libelf as a block of its own.
//
//   ChunkedSection section(1024 * 1024);
//   const unsigned char* stored = section.append(piece.data(), piece.size(), 2);  // and 2 zeros, in one chunk
//   section.writeTo(sink, ".debug_loc");  // keep `section` until the file is written
//
// What a chunk leaves unused is less than the piece that did not fit, which
// is stored whole in the next one (of its own size when it is larger).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "dwarf_output/section_sink.h"

namespace dwarf_output {

class ChunkedSection {
public:
    explicit ChunkedSection(std::size_t chunkSize) : chunkSize_(chunkSize) {}

    // Stores `size` bytes and `zeros` zero bytes after them, all in one
    // chunk; returns where, valid while this object lives.
    const unsigned char* append(const unsigned char* bytes, std::size_t size, std::size_t zeros = 0);

    // The bytes stored so far.
    uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // The section as stored so far, in one piece.
    std::vector<unsigned char> joined() const;

    // Fills the input's section `name` or adds one (SectionSink::fillOrAdd),
    // when anything is stored.
    void writeTo(SectionSink& sink, const char* name) const;

private:
    std::size_t chunkSize_;
    std::deque<std::vector<unsigned char>> chunks_;
    uint64_t size_ = 0;
};

}  // namespace dwarf_output
