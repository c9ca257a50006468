#include "rewrite/subprogram_ranges.h"

#include <algorithm>
#include <vector>

#include <dwarf.h>

#include "finalizer/function_record.h"

namespace dwarf_info {

namespace {

bool isAddress(const Attribute* attribute) {
    return attribute != nullptr && attribute->formClass == classAddress;
}

// Code addresses of the front end: bounds in any form (a DW_AT_high_pc may
// be a length), range lists, and every other address (entry points, labels,
// call sites).
bool isCodeAddress(const Attribute& attribute) {
    return attribute.code == DW_AT_low_pc || attribute.code == DW_AT_high_pc || attribute.code == DW_AT_ranges ||
           attribute.formClass == classAddress;
}

// Location list entries bound to front-end code; an entry valid everywhere
// names no code.
void removeBoundEntries(LocationList& entries) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [](const LocationListEntry& entry) { return entry.lowPc != 0 || entry.highPc != 0; }),
                  entries.end());
}

// A function the finalizer did not emit has no native code: neither it nor
// anything inside it (lexical blocks, inlined calls, labels, variables that
// live in parts of its code) may keep a front-end address, which would claim
// another function's native code.
void removeCode(Die& subprogram) {
    std::vector<Die*> pending{&subprogram};
    while (!pending.empty()) {
        Die& die = *pending.back();
        pending.pop_back();
        auto& attributes = die.attributes;
        attributes.erase(std::remove_if(attributes.begin(), attributes.end(), isCodeAddress), attributes.end());
        for (Attribute& attribute : attributes) {
            if (!attribute.holdsLists()) continue;
            removeBoundEntries(attribute.locationList());
            removeBoundEntries(attribute.segmentLocationList());
        }
        for (const auto& child : die.children) pending.push_back(child);
    }
}

}  // namespace

std::vector<CodeBounds> unmatchedCode(const std::vector<SubprogramMatch>& matches) {
    std::vector<CodeBounds> code;
    for (const SubprogramMatch& match : matches) {
        if (match.record != nullptr) continue;
        const Attribute* low = match.die->findAttribute(DW_AT_low_pc);
        const Attribute* high = match.die->findAttribute(DW_AT_high_pc);
        if (isAddress(low) && isAddress(high)) code.push_back({low->address, high->address});
    }
    return code;
}

std::vector<SubprogramRange> stripAndBuildRanges(std::vector<SubprogramMatch>& matches) {
    for (const SubprogramMatch& match : matches) {
        if (match.record == nullptr) removeCode(*match.die);
    }
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                 [](const SubprogramMatch& match) { return match.record == nullptr; }),
                  matches.end());

    std::vector<SubprogramRange> ranges;
    for (const SubprogramMatch& match : matches) {
        if (match.record == &finalizer_debug_info::emptyFunctionRecord) continue;
        const Attribute* low = match.die->findAttribute(DW_AT_low_pc);
        const Attribute* high = match.die->findAttribute(DW_AT_high_pc);
        // A range needs both ends as addresses; guessing a missing one would
        // claim code of a neighbour.
        if (!isAddress(low) || !isAddress(high)) continue;
        ranges.push_back({match.die, match.record, high->address, low->address});
    }
    return ranges;
}

}  // namespace dwarf_info
