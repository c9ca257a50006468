/*
 * Prints file tables and line mappings as text, or writes them into a JsonWriter whose enclosing
 * object the caller has opened. A mapping names its file by index, so mappings and files must come
 * from the same merge; the JSON form keeps the index as a number. The text form passes names
 * through printable, while the JSON form hands them to the writer as they are.
 */
#include "mapping_output.h"

#include "command.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ocl_linemap {
namespace {

const char* plural(std::size_t count, const char* one, const char* many) { return count == 1 ? one : many; }

}  // namespace

void printFileTable(const common::FileTable& files) {
    std::printf("files (%zu)\n", files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const auto& [name, directory] = files[i];
        // Without a directory the slash goes too, so that a bare name does not look like a path
        // from the root.
        std::printf("  [%zu] %s%s%s\n", i, printable(directory).c_str(), directory.empty() ? "" : "/",
                    printable(name).c_str());
    }
}

void printMappings(const std::string& heading, const common::LineMappingList& mappings,
                   const common::FileTable& files) {
    std::printf("%s (%zu %s)\n", printable(heading).c_str(), mappings.size(), plural(mappings.size(), "mapping", "mappings"));
    std::vector<std::string> places;
    places.reserve(mappings.size());
    // The arrows' column depends on the longest place, so all rows are built before the first is
    // printed.
    std::size_t width = 0;
    for (const common::LineMapping& m : mappings) {
        // A file index outside the table (file number 0 wraps) is shown as such.
        const std::string file = m.fileIndex < files.size() ? files[m.fileIndex].first
                                                            : "<file " + std::to_string(m.fileIndex) + ">";
        places.push_back(printable(file) + ":" + std::to_string(m.line) + ":" + std::to_string(m.column));
        // Measured after printable, which can change a name's length.
        width = std::max(width, places.back().size());
    }
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        // With "a.cl:12:10" (10 characters) as the longest place, "a.cl:3:1" (8) gets two spaces
        // of padding. The `*` takes an int, hence the cast.
        std::printf("  %-*s -> 0x%x\n", static_cast<int>(width), places[i].c_str(), mappings[i].offset);
    }
}

void writeFilesJson(JsonWriter& json, const common::FileTable& files) {
    json.key("files").beginArray();
    for (const auto& [name, directory] : files) {
        json.compact().beginObject().key("name").value(name).key("directory").value(directory).endObject();
    }
    json.endArray();
}

void writeMappingsJson(JsonWriter& json, const common::LineMappingList& mappings) {
    json.key("mappings").beginArray();
    for (const common::LineMapping& m : mappings) {
        json.compact().beginObject();
        json.key("line").value(m.line).key("column").value(m.column);
        json.key("offset").value(m.offset).key("file").value(m.fileIndex);
        json.endObject();
    }
    json.endArray();
}

}  // namespace ocl_linemap
