// Merges a front end's ELF file with a stand-in finalizer file written by
// `ocl-linemap fake-finalizer`, as someone trying the library out would.
//
//   StandInMerge merged = mergeWithStandInFinalizer(LINEMAP_TOOL, dir, "k.o", "k");
//   ASSERT_TRUE(merged.ok) << merged.error;
//   std::vector<NamedMapping> rows = namedMappings(merged);
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/line_mapping.h"
#include "support/temp_dir.h"

namespace test_support {

struct StandInMerge {
    std::string input;
    std::string finalizer;  // written into the directory as STEM.dbg
    std::string output;     // STEM.dbgelf
    bool ok = false;
    std::string error;      // what the stand-in writer or the merge said
    common::LineMappingList mappings;
    common::FileTable files;
};

// `tool` is the path of ocl-linemap; `version` the finalizer format version.
StandInMerge mergeWithStandInFinalizer(const std::string& tool, const TempDir& dir, const std::string& input,
                                       const std::string& stem, int version = 3);

// A line mapping as the host reads it, its file by directory and name
// rather than by position in the file table.
struct NamedMapping {
    std::string file;
    uint32_t line = 0;
    uint32_t column = 0;
    uint32_t offset = 0;

    bool operator==(const NamedMapping& other) const {
        return file == other.file && line == other.line && column == other.column && offset == other.offset;
    }
};

std::ostream& operator<<(std::ostream& out, const NamedMapping& mapping);

std::vector<NamedMapping> namedMappings(const StandInMerge& merged);

}  // namespace test_support
