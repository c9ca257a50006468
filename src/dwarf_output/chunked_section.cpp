/*
 * Pieces fill the last chunk until one does not fit, which opens a new chunk, and the sink later
 * gets the chunks in that order.
 */
#include "dwarf_output/chunked_section.h"

#include <algorithm>
#include <iterator>

namespace dwarf_output {

const unsigned char* ChunkedSection::append(const unsigned char* bytes, std::size_t size, std::size_t zeros) {
    const std::size_t length = size + zeros;
    // With a chunk size of 1024 and 1000 bytes used, a 30-byte piece exceeds the 24 left and opens
    // a new chunk; the inserts below therefore never reallocate.
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < length)
        chunks_.emplace_back().reserve(std::max(chunkSize_, length));
    std::vector<unsigned char>& chunk = chunks_.back();
    const std::size_t at = chunk.size();
    chunk.insert(chunk.end(), bytes, bytes + size);
    chunk.insert(chunk.end(), zeros, 0);
    size_ += length;
    return chunk.data() + at;
}

std::vector<unsigned char> ChunkedSection::joined() const {
    std::vector<unsigned char> bytes;
    bytes.reserve(static_cast<std::size_t>(size_));
    for (const std::vector<unsigned char>& chunk : chunks_) bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    return bytes;
}

void ChunkedSection::writeTo(SectionSink& sink, const char* name) const {
    if (chunks_.empty()) return;
    sink.fillOrAdd(name, chunks_.front());
    // Stored order matters: size() counts across chunks, so positions taken from it hold only if
    // they follow one another.
    for (auto chunk = std::next(chunks_.begin()); chunk != chunks_.end(); ++chunk) sink.append(name, *chunk);
}

}  // namespace dwarf_output
