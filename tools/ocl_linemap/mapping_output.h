// Prints source files and line mappings, as aligned text or as JSON.
//
// Text:   files (1)                      JSON:  "files": [
//           [0] /src/a.cl                         {"name": "a.cl", "directory": "/src"}
//         kernel k (1 mapping)                  ],
//           a.cl:3:1  -> 0x40                   "mappings": [
//                                                 {"line": 3, "column": 1, "offset": 64, "file": 0}
//                                               ]
#pragma once

#include <string>

#include "common/line_mapping.h"
#include "json_writer.h"

namespace ocl_linemap {

void printFileTable(const common::FileTable& files);
// One "file:line:column -> 0xoffset" row per mapping, the arrows aligned.
void printMappings(const std::string& heading, const common::LineMappingList& mappings,
                   const common::FileTable& files);

// Write the key and its array.
void writeFilesJson(JsonWriter& json, const common::FileTable& files);
void writeMappingsJson(JsonWriter& json, const common::LineMappingList& mappings);

}  // namespace ocl_linemap
