/*
 * Appends JSON to a string the caller owns, keeping one frame for each object or array still open.
 * Keys, values and opening brackets all pass through beforeItem first, which writes the separator
 * they need and skips it right after a key. Each end call needs an earlier begin, since it takes
 * the top frame off the stack.
 */
#include "json_writer.h"

#include <cstdio>

namespace ocl_linemap {
namespace {

// Length of the valid UTF-8 sequence at `text[i]`, or 0 when it is not one
// (overlong forms and surrogates included).
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&text](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        // After 0xe0 a second byte under 0xa0 would be overlong, and after 0xed one above 0x9f
        // would be a surrogate: ed a0 80 would spell U+D800.
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    }
    // The size check comes before the second byte is read, so a sequence cut off by the end of the
    // text gives 0.
    if (length == 0 || i + length > text.size()) return 0;
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
    }
    return length;
}

}  // namespace

JsonWriter& JsonWriter::key(const std::string& name) {
    beforeItem();
    writeString(name);
    out_ += ": ";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& text) {
    beforeItem();
    writeString(text);
    return *this;
}

JsonWriter& JsonWriter::value(uint64_t number) {
    beforeItem();
    out_ += std::to_string(number);
    return *this;
}

JsonWriter& JsonWriter::begin(char bracket) {
    beforeItem();
    out_ += bracket;
    const bool compact = compactNext_ || (!frames_.empty() && frames_.back().compact);
    compactNext_ = false;
    frames_.push_back({true, compact});
    return *this;
}

JsonWriter& JsonWriter::end(char bracket) {
    const Frame frame = frames_.back();
    frames_.pop_back();
    // The frame is already popped, so the bracket is indented like the line that opened it; an
    // empty container closes at once, as [].
    if (!frame.first && !frame.compact) newline(frames_.size());
    out_ += bracket;
    if (frames_.empty()) out_ += '\n';
    return *this;
}

void JsonWriter::beforeItem() {
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (frames_.empty()) return;
    Frame& frame = frames_.back();
    if (!frame.first) out_ += frame.compact ? ", " : ",";
    if (!frame.compact) newline(frames_.size());
    frame.first = false;
}

void JsonWriter::newline(std::size_t depth) {
    out_ += '\n';
    out_.append(2 * depth, ' ');
}

void JsonWriter::writeString(const std::string& text) {
    out_ += '"';
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out_ += '\\';
            out_ += static_cast<char>(c);
        } else if (c == '\n') {
            out_ += "\\n";
        } else if (c == '\t') {
            out_ += "\\t";
        } else if (c < 0x20 || (c >= 0x80 && utf8Length(text, i) == 0)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out_ += escaped;
        } else if (c >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            out_.append(text, i, length);
            // The loop's own increment steps over the last byte.
            i += length - 1;
        } else {
            out_ += static_cast<char>(c);
        }
    }
    out_ += '"';
}

}  // namespace ocl_linemap
