#include "dwarf_input/debug_info_model.h"

#include <algorithm>
#include <unordered_set>

#include <dwarf.h>

namespace dwarf_info {

Die::~Die() {
    // Children go before their parent, first child's subtree first. A DIE
    // is only destroyed once its children have been moved out, so no
    // destructor ever recurses, however deep the tree.
    std::vector<std::unique_ptr<Die>> pending;
    for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    children.clear();
    while (!pending.empty()) {
        Die& top = *pending.back();
        if (top.children.empty()) {
            pending.pop_back();
            continue;
        }
        std::vector<std::unique_ptr<Die>> grandChildren = std::move(top.children);
        top.children.clear();
        for (auto it = grandChildren.rbegin(); it != grandChildren.rend(); ++it) pending.push_back(std::move(*it));
    }
    lineTable.reset();
    cieInstructions.reset();
    attributes.clear();
}

const Attribute* Die::findAttribute(uint16_t code) const {
    for (const Attribute& attribute : attributes) {
        if (attribute.code == code) return &attribute;
    }
    return nullptr;
}

Attribute* Die::findAttribute(uint16_t code) {
    return const_cast<Attribute*>(static_cast<const Die*>(this)->findAttribute(code));
}

std::string Die::attributeString(uint16_t code) const {
    const Attribute* attribute = findAttribute(code);
    return attribute != nullptr ? attribute->string : std::string();
}

std::string Die::linkageName() const {
    // DW_AT_specification chains are followed iteratively; a chain that
    // comes back to a DIE already seen falls through to DW_AT_name there.
    // Chains are short: the DIEs seen are kept in a list, and only a long
    // chain (hostile input) moves them into a set.
    constexpr std::size_t listLimit = 16;
    std::vector<const Die*> seenList;
    std::unordered_set<const Die*> seenSet;
    auto seen = [&](const Die* die) {
        if (seenSet.empty()) return std::find(seenList.begin(), seenList.end(), die) != seenList.end();
        return seenSet.count(die) != 0;
    };
    auto remember = [&](const Die* die) {
        if (seenSet.empty() && seenList.size() < listLimit) {
            seenList.push_back(die);
            return;
        }
        if (seenSet.empty()) seenSet.insert(seenList.begin(), seenList.end());
        seenSet.insert(die);
    };
    const Die* die = this;
    for (;;) {
        if (const Attribute* linkage = die->findAttribute(DW_AT_MIPS_linkage_name)) return linkage->string;
        const Attribute* specification = die->findAttribute(DW_AT_specification);
        if (specification == nullptr || specification->referencedDie == nullptr) break;
        remember(die);
        if (seen(specification->referencedDie)) break;
        die = specification->referencedDie;
    }
    return die->attributeString(DW_AT_name);
}

}  // namespace dwarf_info
