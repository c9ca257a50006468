#include "finalizer/merge_debug_info.h"

namespace finalizer_debug_info {

bool mergeDebugInfo(const char*, const char*, const char*, uint32_t, common::LineMappingList&,
                    common::ByteArray*, common::FileTable*, std::string* error) {
    if (error != nullptr) *error = "Merging is not available in this build.";
    return false;
}

}  // namespace finalizer_debug_info
