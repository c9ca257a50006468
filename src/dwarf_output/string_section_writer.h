// .debug_str: every string attribute value of the merged DWARF, each
// distinct string once.
//
//   StringSectionWriter strings;
//   uint64_t at = strings.add(die.text(attribute));  // a DW_FORM_strp value
//   ...                                           // every DIE of every unit
//   strings.writeTo(sink);                        // keep `strings` until the file is written
//
// The section is the distinct strings in the order of their first use, each
// with its terminating NUL; a string used again takes the offset of its
// first use. Many DIEs share a name (a type's, a file's, a producer's), and a
// string written inline would be repeated in full for each of them.
//
// The bytes are kept in chunks that never move once made, so that the set
// that finds a string again holds views into the stored bytes themselves:
// a lookup copies nothing, and each distinct string is stored once.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dwarf_output/chunked_section.h"
#include "dwarf_output/section_sink.h"

namespace dwarf_output {

class StringSectionWriter {
public:
    StringSectionWriter() = default;
    StringSectionWriter(const StringSectionWriter&) = delete;
    StringSectionWriter& operator=(const StringSectionWriter&) = delete;

    // The offset in .debug_str of `text` up to its first NUL, stored there
    // when it is new. Throws common::InputError when the offset would pass
    // 32 bits.
    uint64_t add(std::string_view text);

    // The section's size so far.
    uint64_t size() const { return chunks_.size(); }

    // The section as laid out so far, in one piece.
    std::vector<unsigned char> bytes() const;

    // Hands .debug_str over, the input's or a new one, when it holds any
    // string.
    void writeTo(SectionSink& sink) const;

private:
    // Most strings are names of a few bytes: a chunk holds many, so that few
    // blocks reach libelf.
    ChunkedSection chunks_{64 * 1024};
    std::unordered_map<std::string_view, uint32_t> offsets_;  // views into chunks_, without the NUL
};

}  // namespace dwarf_output
