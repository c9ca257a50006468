#include "support/model_builder.h"

#include <memory>
#include <utility>

#include <dwarf.h>

namespace test_support {

using dwarf_info::Attribute;
using dwarf_info::Die;

ModelBuilder::ModelBuilder(uint32_t producerKind) {
    unit_.producerKind = producerKind;
    unit_.version = 4;
    unit_.offsetSize = 4;
    unit_.addressSize = 8;
    unit_.root.tag = DW_TAG_compile_unit;
    unit_.root.unit = &unit_;
    unit_.root.cuOffset = nextOffset_;
    unit_.root.sectionOffset = nextOffset_;
    ++nextOffset_;
}

Die& ModelBuilder::add(Die& parent, uint16_t tag) {
    auto die = std::make_unique<Die>();
    die->tag = tag;
    die->unit = &unit_;
    die->parent = &parent;
    die->cuOffset = nextOffset_;
    die->sectionOffset = nextOffset_;
    ++nextOffset_;
    parent.children.push_back(std::move(die));
    return *parent.children.back();
}

std::vector<Die*> ModelBuilder::flat() {
    std::vector<Die*> order;
    std::vector<Die*> pending{&unit_.root};
    while (!pending.empty()) {
        Die* die = pending.back();
        pending.pop_back();
        order.push_back(die);
        for (auto it = die->children.rbegin(); it != die->children.rend(); ++it) pending.push_back(it->get());
    }
    unit_.allDies = order;
    return order;
}

Attribute address(uint16_t code, uint64_t value) {
    Attribute attribute;
    attribute.code = code;
    attribute.form = attribute.directForm = DW_FORM_addr;
    attribute.formClass = dwarf_info::classAddress;
    attribute.address = value;
    return attribute;
}

Attribute text(uint16_t code, const std::string& value) {
    Attribute attribute;
    attribute.code = code;
    attribute.form = attribute.directForm = DW_FORM_string;
    attribute.formClass = dwarf_info::classString;
    attribute.string = value;
    return attribute;
}

Attribute name(const std::string& value) { return text(DW_AT_name, value); }

Attribute reference(uint16_t code, Die& target) {
    Attribute attribute;
    attribute.code = code;
    attribute.form = attribute.directForm = DW_FORM_ref4;
    attribute.formClass = dwarf_info::classReference;
    attribute.unsignedValue = target.cuOffset;
    attribute.referencedDie = &target;
    return attribute;
}

Attribute location(dwarf_info::LocationList entries) {
    Attribute attribute;
    attribute.code = DW_AT_location;
    attribute.form = attribute.directForm = DW_FORM_exprloc;
    attribute.formClass = dwarf_info::classExprloc;
    attribute.locationList = std::move(entries);
    return attribute;
}

Attribute segment(dwarf_info::LocationList entries) {
    Attribute attribute;
    attribute.code = DW_AT_segment;
    attribute.form = attribute.directForm = DW_FORM_exprloc;
    attribute.formClass = dwarf_info::classExprloc;
    attribute.segmentLocationList = std::move(entries);
    return attribute;
}

dwarf_info::LocationOp op(uint8_t atom, uint64_t operand1, uint64_t operand2, uint64_t offset) {
    dwarf_info::LocationOp result;
    result.atom = atom;
    result.operand1 = operand1;
    result.operand2 = operand2;
    result.offset = offset;
    return result;
}

dwarf_info::LocationListEntry expression(std::vector<dwarf_info::LocationOp> ops) { return entry(std::move(ops), 0, 0); }

dwarf_info::LocationListEntry entry(std::vector<dwarf_info::LocationOp> ops, uint64_t lowPc, uint64_t highPc) {
    dwarf_info::LocationListEntry result;
    result.ops = std::move(ops);
    result.lowPc = lowPc;
    result.highPc = highPc;
    return result;
}

}  // namespace test_support
