/*
 * Stores each distinct string once and gives its offset. The text is cut at its first NUL and
 * looked up among the stored views; only a miss appends, at the size the chunks had before.
 */
#include "dwarf_output/string_section_writer.h"

#include "common/errors.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

constexpr char sectionName[] = ".debug_str";

}  // namespace

uint64_t StringSectionWriter::add(std::string_view text) {
    // Without a NUL, find gives npos and the whole text stays; "a\0b" becomes "a".
    text = text.substr(0, text.find('\0'));
    const auto found = offsets_.find(text);
    if (found != offsets_.end()) return found->second;

    // DW_FORM_strp holds 32 bits.
    const uint64_t offset = chunks_.size();
    if (offset > 0xFFFFFFFFu) throw common::InputError(messages::stringsTooLarge);
    // The views into the chunks stay valid: stored bytes never move.
    const unsigned char* at = chunks_.append(reinterpret_cast<const unsigned char*>(text.data()), text.size(), 1);
    const std::string_view stored(reinterpret_cast<const char*>(at), text.size());
    // The key must view the stored bytes, not the caller's text, which may be gone by the next
    // lookup.
    offsets_.emplace(stored, static_cast<uint32_t>(offset));
    return offset;
}

std::vector<unsigned char> StringSectionWriter::bytes() const { return chunks_.joined(); }

void StringSectionWriter::writeTo(SectionSink& sink) const { chunks_.writeTo(sink, sectionName); }

}  // namespace dwarf_output
