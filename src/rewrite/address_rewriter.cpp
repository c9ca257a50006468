#include "rewrite/address_rewriter.h"

#include <algorithm>
#include <unordered_set>

#include <dwarf.h>

#include "finalizer/function_record.h"

namespace dwarf_info {

namespace {

uint64_t nativeAddress(const Die& die, const Attribute& attribute, const SubprogramRange& range) {
    const finalizer_debug_info::FunctionRecord& record = *range.record;
    const uint64_t base = record.baseOffset;
    const uint64_t offset = attribute.address - range.low;
    if (die.tag == DW_TAG_lexical_block || die.tag == DW_TAG_inlined_subroutine) {
        return base + record.translateAddress(offset);
    }
    // A function's own bounds are those of its native code, whatever the
    // front end's first and last positions translate to; a function placed
    // at 0 starts at 0.
    if (attribute.code == DW_AT_low_pc) {
        return base == 0 ? 0 : base + static_cast<uint64_t>(record.smallestValue());
    }
    if (attribute.code == DW_AT_high_pc) return base + static_cast<uint64_t>(record.largestValue());
    return base + record.translateAddress(offset);
}

// The bound `code` of a DIE when it is an address; a DW_AT_high_pc kept as
// a length is no address to compare.
Attribute* addressBound(Die& die, uint16_t code) {
    Attribute* attribute = die.findAttribute(code);
    return attribute != nullptr && attribute->formClass == classAddress ? attribute : nullptr;
}

// The parent's bounds grow to include the child's.
void widenParent(Die& child, Die& parent) {
    const Attribute* childLow = addressBound(child, DW_AT_low_pc);
    if (Attribute* parentLow = addressBound(parent, DW_AT_low_pc); childLow != nullptr && parentLow != nullptr) {
        parentLow->address = std::min(parentLow->address, childLow->address);
    }
    const Attribute* childHigh = addressBound(child, DW_AT_high_pc);
    if (Attribute* parentHigh = addressBound(parent, DW_AT_high_pc); childHigh != nullptr && parentHigh != nullptr) {
        parentHigh->address = std::max(parentHigh->address, childHigh->address);
    }
}

}  // namespace

void rewriteAddresses(const std::vector<Die*>& allDies, const SubprogramRangeIndex& ranges) {
    std::unordered_set<const Die*> changed;
    for (Die* die : allDies) {
        for (Attribute& attribute : die->attributes) {
            if (attribute.form != DW_FORM_addr) continue;
            const AddressRole role = attribute.code == DW_AT_high_pc ? AddressRole::endOfCode : AddressRole::inCode;
            const SubprogramRange* range = ranges.find(attribute.address, role);
            if (range == nullptr) continue;
            attribute.address = nativeAddress(*die, attribute, *range);
            changed.insert(die);
        }
    }
    if (changed.empty()) return;

    // Widening walks up from every changed DIE, each node against its
    // parent. Marking the changed DIEs and their ancestors once and then
    // widening each marked DIE's parent children-first (the allDies list is in
    // pre-order, so backwards) gives the same bounds with one visit per DIE.
    std::unordered_set<const Die*> onPath;
    for (const Die* die : changed) {
        for (; die != nullptr && onPath.insert(die).second; die = die->parent) {
        }
    }
    for (auto it = allDies.rbegin(); it != allDies.rend(); ++it) {
        Die* die = *it;
        if (die->parent != nullptr && onPath.count(die) != 0) widenParent(*die, *die->parent);
    }
}

}  // namespace dwarf_info
