// The passes that turn a read model into native terms against the kernel's
// finalizer records: references resolved, subprograms matched, addresses,
// line rows and variable locations translated.
//
//   reader.read();
//   selectTranslationMaps(records, reader.producerKind);
//   rewrite(reader, records, registerMapVersion);
#pragma once

#include <cstdint>

#include "dwarf_input/dwarf_reader.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

// Rewrites each unit in file order and leaves in each unit's
// matchedSubprograms the subprograms it tied to `records`. Throws std::logic_error "Did not find
// matching address" when a record cannot translate, and the reader's own
// errors for a line table libdwarf could not read.
void rewrite(DwarfReader& reader, const finalizer_debug_info::FunctionRecordList& records,
             uint32_t registerMapVersion);

}  // namespace dwarf_info
