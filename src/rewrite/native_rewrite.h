// The passes that turn a read model into native terms against the kernel's
// finalizer records: subprograms matched, addresses, line rows and variable
// locations translated. They see only the model:
// everything libdwarf gives was read with it.
//
//   reader.read();
//   selectTranslationMaps(records, reader.producerKind);
//   rewrite(reader.units, records, reader.producerKind, registerMapVersion);
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

// Rewrites each unit in file order and leaves in each unit's
// matchedSubprograms the subprograms it tied to `records`. `producerKind` is
// the file's, which decides how names match. Throws common::InputError "Did
// not find matching address" when a record cannot translate, and the
// reader's own errors for a line table libdwarf could not read.
void rewrite(std::vector<std::unique_ptr<CompilationUnit>>& units,
             const finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind,
             uint32_t registerMapVersion);

}  // namespace dwarf_info
