// Records that the merge produces and the line-mapping table lays out.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace common {

struct LineMapping {
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t offset = 0;     // native code offset in the finalized kernel
    uint32_t fileIndex = 0;  // 0-based position in the FileTable
};

using LineMappingList = std::vector<LineMapping>;

// (file name, directory) pairs of every kernel of one read; the directory may
// be empty.
using FileTable = std::vector<std::pair<std::string, std::string>>;

using ByteArray = std::vector<unsigned char>;

}  // namespace common
