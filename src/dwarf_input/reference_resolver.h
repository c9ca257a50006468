// Turns every intra-unit reference into a pointer to the target Die.
#pragma once

#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

// `allDies` is a unit's DIE list in pre-order, so it is sorted by both
// cuOffset and sectionOffset and can be searched by bisection.
// DW_FORM_ref_addr is looked up by sectionOffset, DW_FORM_ref1 to
// DW_FORM_ref_udata by cuOffset; other forms keep a null referencedDie.
// Throws BadDwarf "Unchecked error" when no DIE starts at the offset, which
// includes a DW_FORM_ref_addr into another unit.
void resolveReferences(const std::vector<Die*>& allDies);

}  // namespace dwarf_info
