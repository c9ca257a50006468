/*
 * Makes two passes over the matches, changing both the DIEs and the caller's vector in place. The
 * first drops what has no record; the second builds ranges from the survivors, whose DIEs keep
 * their bounds.
 */
#include "dwarf_input/subprogram_ranges.h"

#include <algorithm>

#include <dwarf.h>

#include "finalizer/function_record.h"

namespace dwarf_info {

namespace {

bool isAddress(const Attribute* attribute) {
    return attribute != nullptr && attribute->formClass == classAddress;
}

void removeCodeBounds(Die& die) {
    auto& attributes = die.attributes;
    attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                    [](const Attribute& attribute) {
                                        return attribute.code == DW_AT_low_pc || attribute.code == DW_AT_high_pc;
                                    }),
                     attributes.end());
}

}  // namespace

std::vector<SubprogramRange> stripAndBuildRanges(std::vector<SubprogramMatch>& matches) {
    for (const SubprogramMatch& match : matches) {
        // This must precede the erase below, which discards the match and with it the pointer to
        // its DIE.
        if (match.record == nullptr) removeCodeBounds(*match.die);
    }
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                 [](const SubprogramMatch& match) { return match.record == nullptr; }),
                  matches.end());

    std::vector<SubprogramRange> ranges;
    for (const SubprogramMatch& match : matches) {
        // The shared empty record is recognised by its address, not its contents. Such a match
        // stays in the list but yields no range.
        if (match.record == &finalizer_debug_info::emptyFunctionRecord) continue;
        const Attribute* low = match.die->findAttribute(DW_AT_low_pc);
        const Attribute* high = match.die->findAttribute(DW_AT_high_pc);
        // A range needs both ends as addresses; guessing a missing one would
        // claim code of a neighbour.
        if (!isAddress(low) || !isAddress(high)) continue;
        // The high bound goes before the low one; both have the same type, so a swap would compile
        // unnoticed.
        ranges.push_back({match.die, match.record, high->address, low->address});
    }
    return ranges;
}

}  // namespace dwarf_info
