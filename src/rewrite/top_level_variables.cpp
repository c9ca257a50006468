/*
 * Collects the variables directly under a unit's root and passes them one by one to
 * rewriteLocation, all against the same placeholder record. That record lives only for the
 * duration of the call, and registerMapVersion is its only input from the caller.
 */
#include "rewrite/top_level_variables.h"

#include <vector>

#include <dwarf.h>

#include "rewrite/location_rewriter.h"

namespace dwarf_info {

finalizer_debug_info::FunctionRecord makeDummyRecord(uint32_t registerMapVersion) {
    return finalizer_debug_info::FunctionRecord("dummy", 0, registerMapVersion);
}

void rewriteTopLevelVariables(Die& root, uint32_t registerMapVersion) {
    std::vector<Die*> variables;
    for (const auto& child : root.children) {
        if (child->tag == DW_TAG_variable) variables.push_back(child);
    }
    if (variables.empty()) return;
    const finalizer_debug_info::FunctionRecord dummy = makeDummyRecord(registerMapVersion);
    for (Die* variable : variables) rewriteLocation(*variable, dummy);
}

}  // namespace dwarf_info
