// Minimal model lookups so that the rewrite pass tests link.
#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

Die::~Die() = default;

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
    if (const Attribute* linkage = findAttribute(0x2007)) return linkage->string;
    const Attribute* specification = findAttribute(0x47);
    if (specification != nullptr && specification->referencedDie != nullptr) {
        return specification->referencedDie->linkageName();
    }
    return attributeString(0x03);
}

}  // namespace dwarf_info
