// Writes JSON text into a string, indented two spaces a level.
//
//   std::string text;
//   JsonWriter json(text);
//   json.beginObject().key("files").beginArray();
//   json.compact().beginObject().key("name").value("a.cl").endObject();
//   json.endArray().endObject();
//
// Strings are bytes: valid UTF-8 passes through, every other byte above 0x7f
// is written as \u00XX so that the text always parses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ocl_linemap {

class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out_(out) {}

    JsonWriter& beginObject() { return begin('{'); }
    JsonWriter& endObject() { return end('}'); }
    JsonWriter& beginArray() { return begin('['); }
    JsonWriter& endArray() { return end(']'); }
    JsonWriter& key(const std::string& name);
    JsonWriter& value(const std::string& text);
    JsonWriter& value(uint64_t number);
    // The next object or array, and everything in it, goes on one line.
    JsonWriter& compact() {
        compactNext_ = true;
        return *this;
    }

private:
    struct Frame {
        bool first = true;
        bool compact = false;
    };

    JsonWriter& begin(char bracket);
    JsonWriter& end(char bracket);
    void beforeItem();
    void newline(std::size_t depth);
    void writeString(const std::string& text);

    std::string& out_;
    std::vector<Frame> frames_;
    bool afterKey_ = false;
    bool compactNext_ = false;
};

}  // namespace ocl_linemap
