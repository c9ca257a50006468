#include "rewrite/translation_maps.h"

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

void selectTranslationMaps(finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind) {
    if (producerKind == producerNone) return;
    const auto map = producerKind == producerVardo ? finalizer_debug_info::ActiveMap::offsetMap
                                                   : finalizer_debug_info::ActiveMap::indexMap;
    for (finalizer_debug_info::FunctionRecord& record : records) {
        record.activeMap = map;
        // The location rewrite reads the index map whichever is active;
        // nothing reads an offset map that is not.
        if (map == finalizer_debug_info::ActiveMap::indexMap) record.offsetMap = finalizer_debug_info::TranslationMap();
    }
}

}  // namespace dwarf_info
