// Picks the map each finalizer record translates front-end positions with,
// by the producer that wrote the file.
//
//   reader.read();
//   selectTranslationMaps(records, reader.producerKind);
#pragma once

#include <cstdint>

#include "finalizer/function_record.h"

namespace dwarf_info {

// Vardo C positions translate through each record's offset map, clang's
// through its index map. Without a producer the records keep their maps.
void selectTranslationMaps(finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind);

}  // namespace dwarf_info
