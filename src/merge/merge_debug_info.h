// The merge of one kernel: front-end ELF + finalizer file -> merged ELF file,
// line mappings and source files.
#pragma once

#include <cstdint>
#include <string>

#include "common/line_mapping.h"
#include "merge/shared_image.h"

namespace merge {

// The finalizer file: at a path, or its bytes in memory (a container's,
// which then need no file of their own). Either way the same records and the
// same errors, but those of reading a file.
struct FinalizerInput {
    // Implicit, so that a path or the bytes stand for the file.
    FinalizerInput(const char* path) : path(path) {}
    FinalizerInput(const common::ByteArray& bytes) : bytes(&bytes) {}

    const char* path = nullptr;
    const common::ByteArray* bytes = nullptr;
};

// Returns true when `outputPath` has been written and, when `mergedElf` is
// given, read back into it. Never throws a standard exception; on failure
// returns false, removes the output file it began, and, when `error` is
// given, stores the text of what failed there.
bool mergeDebugInfo(const char* elfPath, const FinalizerInput& finalizer, const char* outputPath,
                    uint32_t registerMapVersion, common::LineMappingList& lineMappings,
                    common::ByteArray* mergedElf, common::FileTable* fileTable,
                    std::string* error = nullptr);

// The same merge with the model taken from `image` (shared_image.h): read
// from `elfPath` when no merge has read it yet, left as read, and only the
// kernel's code (kernel_code.h) copied out of it for the rewrite. Output,
// mappings and errors are those of the merge above.
bool mergeDebugInfo(SharedImage& image, const char* elfPath, const FinalizerInput& finalizer, const char* outputPath,
                    uint32_t registerMapVersion, common::LineMappingList& lineMappings,
                    common::ByteArray* mergedElf, common::FileTable* fileTable,
                    std::string* error = nullptr);

}  // namespace merge
