/*
 * Walks the text once by recursive descent, keeping only a byte position and no parsed values.
 * document() enters value(), which picks a routine by the next character, and object() and array()
 * come back to value() for what they hold. The parsing routines leave the position just past what
 * they accepted. The first fault throws, and jsonSyntaxError turns that exception into its result.
 */
#include "support/json_check.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

class Checker {
public:
    explicit Checker(const std::string& text) : text_(text) {}

    void document() {
        value(0);
        space();
        if (at_ != text_.size()) fail("text after the value");
    }

private:
    [[noreturn]] void fail(const char* what) const {
        throw std::runtime_error(std::string(what) + " at byte " + std::to_string(at_));
    }
    bool more() const { return at_ < text_.size(); }
    // Gives '\0' at the end of the text, so callers can test the next character without a bounds
    // check of their own.
    char peek() const { return more() ? text_[at_] : '\0'; }
    void expect(char c) {
        if (peek() != c) fail(("expected '" + std::string(1, c) + "'").c_str());
        ++at_;
    }
    void space() {
        while (more() && std::strchr(" \t\r\n", text_[at_]) != nullptr) ++at_;
    }

    void value(int depth) {
        // Bounds the recursion, and so the stack. The outermost value has depth 0, so 65 nested
        // arrays pass if the innermost is empty, while a value inside it has depth 65 and fails.
        if (depth > 64) fail("nesting too deep");
        space();
        const char c = peek();
        if (c == '{') {
            object(depth);
        } else if (c == '[') {
            array(depth);
        } else if (c == '"') {
            string();
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            number();
        } else if (!literal("true") && !literal("false") && !literal("null")) {
            fail("expected a value");
        }
    }

    bool literal(const char* word) {
        // compare() stops at the end of the text, so a cut-off "tru" is a mismatch, and the
        // position moves only on a full match.
        if (text_.compare(at_, std::strlen(word), word) != 0) return false;
        at_ += std::strlen(word);
        return true;
    }

    void object(int depth) {
        expect('{');
        space();
        // The empty object has to end here: after a comma the loop insists on another name, so
        // {"a":1,} fails at the brace.
        if (peek() == '}') return void(++at_);
        for (;;) {
            space();
            string();
            space();
            expect(':');
            value(depth + 1);
            space();
            if (peek() == '}') return void(++at_);
            expect(',');
        }
    }

    void array(int depth) {
        expect('[');
        space();
        if (peek() == ']') return void(++at_);
        for (;;) {
            value(depth + 1);
            space();
            if (peek() == ']') return void(++at_);
            expect(',');
        }
    }

    void digits() {
        if (!std::isdigit(static_cast<unsigned char>(peek()))) fail("expected a digit");
        while (std::isdigit(static_cast<unsigned char>(peek()))) ++at_;
    }

    void number() {
        if (peek() == '-') ++at_;
        // A leading zero stands alone. For "01" the position stops at 1 and document() then
        // reports text after the value at byte 1.
        if (peek() == '0') {
            ++at_;
        } else {
            digits();
        }
        if (peek() == '.') {
            ++at_;
            digits();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            digits();
        }
    }

    void string() {
        expect('"');
        for (;;) {
            if (!more()) fail("unterminated string");
            const auto c = static_cast<unsigned char>(text_[at_]);
            if (c == '"') return void(++at_);
            if (c < 0x20) fail("control character in a string");
            if (c == '\\') {
                ++at_;
                // At the end of the text this is '\0', which strchr would find as its list's
                // terminator, hence the explicit test below.
                const char e = peek();
                if (e == 'u') {
                    // The position is still on the 'u', so the digits are at offsets 1 to 4 and
                    // the whole step is 5.
                    for (int i = 1; i <= 4; ++i) {
                        if (!std::isxdigit(static_cast<unsigned char>(at_ + i < text_.size() ? text_[at_ + i] : 0)))
                            fail("bad \\u escape");
                    }
                    at_ += 5;
                } else if (e != '\0' && std::strchr("\"\\/bfnrt", e) != nullptr) {
                    ++at_;
                } else {
                    fail("bad escape");
                }
            } else if (c >= 0x80) {
                utf8();
            } else {
                ++at_;
            }
        }
    }

    // One well-formed UTF-8 sequence, checked by decoding it: the code point
    // must need all its bytes and must not be a surrogate.
    void utf8() {
        const auto lead = static_cast<unsigned char>(text_[at_]);
        const int length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
        if (length == 0 || lead >= 0xf8 || at_ + length > text_.size()) fail("invalid UTF-8");
        // The mask keeps the lead byte's payload bits. For e2 82 ac it leaves 2, then 0x82, then
        // 0x20ac.
        uint32_t codePoint = lead & (0x7f >> length);
        for (int k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text_[at_ + k]);
            if ((next & 0xc0) != 0x80) fail("invalid UTF-8");
            codePoint = codePoint << 6 | (next & 0x3f);
        }
        // Indexed by length: c0 af decodes to 0x2f, below the 0x80 that two bytes must reach, so
        // it is rejected.
        static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10ffff || (codePoint >= 0xd800 && codePoint <= 0xdfff))
            fail("invalid UTF-8");
        at_ += static_cast<std::size_t>(length);
    }

    const std::string& text_;
    std::size_t at_ = 0;
};

}  // namespace

std::string jsonSyntaxError(const std::string& text) {
    try {
        Checker(text).document();
        return "";
    } catch (const std::runtime_error& e) {
        return e.what();
    }
}

}  // namespace test_support
