/*
 * One pass links each reference attribute to its target by bisection on an offset. The list must
 * be complete beforehand, since a reference may point forward to a later DIE.
 */
#include "dwarf_input/reference_resolver.h"

#include <algorithm>

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"

namespace dwarf_info {

namespace {

Die* dieAt(const std::vector<Die*>& allDies, uint64_t offset, uint64_t Die::*key) {
    const auto found = std::lower_bound(allDies.begin(), allDies.end(), offset,
                                        [key](const Die* die, uint64_t value) { return die->*key < value; });
    // lower_bound yields the first DIE at or past the offset, so an offset inside a DIE lands on
    // the next one and has to be refused.
    if (found == allDies.end() || (*found)->*key != offset) throw BadDwarf(messages::unchecked);
    return *found;
}

}  // namespace

void resolveReferences(const std::vector<Die*>& allDies) {
    for (Die* die : allDies) {
        for (Attribute& attribute : die->attributes) {
            if (attribute.form == DW_FORM_ref_addr) {
                attribute.referencedDie = dieAt(allDies, attribute.unsignedValue, &Die::sectionOffset);
            } else if (attribute.form >= DW_FORM_ref1 && attribute.form <= DW_FORM_ref_udata) {
                attribute.referencedDie = dieAt(allDies, attribute.unsignedValue, &Die::cuOffset);
            }
        }
    }
}

}  // namespace dwarf_info
