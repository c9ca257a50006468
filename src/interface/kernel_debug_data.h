#pragma once

#include "common/line_mapping.h"

namespace line_mapper {

// One kernel of a container, as copied out of it, plus the merged ELF file.
struct KernelDebugData {
    common::ByteArray elfImage;
    common::ByteArray finalizerInfo;
    common::ByteArray mergedElf;  // empty until the kernel's merge succeeded
};

}  // namespace line_mapper
