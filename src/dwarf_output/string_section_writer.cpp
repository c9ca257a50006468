#include "dwarf_output/string_section_writer.h"

#include <algorithm>
#include <iterator>

#include "common/errors.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

constexpr char sectionName[] = ".debug_str";

// Most strings are names of a few bytes: a chunk holds many, so that few
// blocks reach libelf. A longer string gets a chunk of its own size.
constexpr std::size_t chunkSize = 64 * 1024;

}  // namespace

uint64_t StringSectionWriter::add(std::string_view text) {
    text = text.substr(0, text.find('\0'));
    const auto found = offsets_.find(text);
    if (found != offsets_.end()) return found->second;

    // DW_FORM_strp holds 32 bits.
    const uint64_t offset = size_;
    if (offset > 0xFFFFFFFFu) throw common::InputError(messages::stringsTooLarge);
    const std::size_t length = text.size() + 1;
    // A chunk is never grown past what it reserved: the views into it stay
    // valid. What a chunk leaves unused is less than the string that did not
    // fit, which is stored in full in the next, so it wastes at most as much
    // as the strings hold.
    if (chunks_.empty() || chunks_.back().capacity() - chunks_.back().size() < length) {
        chunks_.emplace_back().reserve(std::max(chunkSize, length));
    }
    std::vector<unsigned char>& chunk = chunks_.back();
    const std::size_t at = chunk.size();
    chunk.insert(chunk.end(), text.begin(), text.end());
    chunk.push_back(0);
    const std::string_view stored(reinterpret_cast<const char*>(chunk.data() + at), text.size());
    offsets_.emplace(stored, static_cast<uint32_t>(offset));
    size_ += length;
    return offset;
}

std::vector<unsigned char> StringSectionWriter::bytes() const {
    std::vector<unsigned char> joined;
    joined.reserve(static_cast<std::size_t>(size_));
    for (const std::vector<unsigned char>& chunk : chunks_) joined.insert(joined.end(), chunk.begin(), chunk.end());
    return joined;
}

void StringSectionWriter::writeTo(SectionSink& sink) const {
    if (chunks_.empty()) return;
    sink.fillOrAdd(sectionName, chunks_.front());
    for (auto chunk = std::next(chunks_.begin()); chunk != chunks_.end(); ++chunk) sink.append(sectionName, *chunk);
}

}  // namespace dwarf_output
