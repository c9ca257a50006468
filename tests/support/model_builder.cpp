/*
 * Builds small debug-info trees in memory, without any DWARF file behind them. ModelBuilder owns
 * one compilation unit and numbers its DIEs as they are added, while the free functions make the
 * attributes and location lists to hang on them. Strings and location operations are kept in the
 * unit's own stores, so an attribute made with one unit belongs on a DIE of that unit. allDies()
 * comes after the tree is complete, since it takes a snapshot of the order.
 */
#include "support/model_builder.h"

#include <memory>
#include <utility>

#include <dwarf.h>

namespace test_support {

using dwarf_info::Attribute;
using dwarf_info::Die;

// The root points back at unit_, which is a member, so the builder has to stay where it is while
// the tree is in use. The root takes offset 0x0b and the first DIE added takes 0x0c.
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
    Die& die = unit_.addChild(parent);
    die.tag = tag;
    // Offsets only have to be distinct and ascending, so they go up by one per DIE and say nothing
    // about encoded sizes. They follow the order of creation: a child added late to an early
    // parent has a higher offset than DIEs that come after it in pre-order.
    die.cuOffset = nextOffset_;
    die.sectionOffset = nextOffset_;
    ++nextOffset_;
    return die;
}

// Uses a stack with children pushed last to first, so the first child is popped next. The list
// stored in the unit is replaced on each call; a DIE added afterwards is missing from it until the
// next call.
std::vector<Die*> ModelBuilder::allDies() {
    std::vector<Die*> order;
    std::vector<Die*> pending{&unit_.root};
    while (!pending.empty()) {
        Die* die = pending.back();
        pending.pop_back();
        order.push_back(die);
        for (auto it = die->children.rbegin(); it != die->children.rend(); ++it) pending.push_back(*it);
    }
    unit_.allDies = order;
    return order;
}

namespace {

Attribute attribute(uint16_t code, uint16_t form, uint32_t formClass) {
    Attribute result;
    result.code = code;
    // Both forms are equal, as for an attribute that is not encoded through DW_FORM_indirect.
    result.form = result.directForm = form;
    result.formClass = formClass;
    return result;
}

}  // namespace

Attribute address(uint16_t code, uint64_t value) {
    Attribute result = attribute(code, DW_FORM_addr, dwarf_info::classAddress);
    result.address = value;
    return result;
}

Attribute text(dwarf_info::CompilationUnit& unit, uint16_t code, const std::string& value) {
    Attribute result = attribute(code, DW_FORM_string, dwarf_info::classString);
    result.setText(unit.bytes, value);
    return result;
}

Attribute name(dwarf_info::CompilationUnit& unit, const std::string& value) { return text(unit, DW_AT_name, value); }

// The qualification is needed: inside the class, plain `name` finds this member and hides the free
// function. The same goes for `text` below.
Attribute ModelBuilder::name(const std::string& value) { return test_support::name(unit_, value); }

Attribute ModelBuilder::text(uint16_t code, const std::string& value) { return test_support::text(unit_, code, value); }

Attribute constant(uint16_t code, uint64_t value) {
    // The form is fixed and the value is not cut to fit it: 0x1234 is kept whole although one byte
    // could not encode it.
    Attribute result = attribute(code, DW_FORM_data1, dwarf_info::classConstant);
    result.unsignedValue = value;
    return result;
}

// Keeps both the target's offset and a pointer to it, so the target must already have its offset
// from add() and must outlive the attribute.
Attribute reference(uint16_t code, Die& target) {
    Attribute result = attribute(code, DW_FORM_ref4, dwarf_info::classReference);
    result.unsignedValue = target.cuOffset;
    result.referencedDie = &target;
    return result;
}

// The entries hold only what the unit's operation store returned for their operations, so they can
// be read back only with that same store, as planned() does.
dwarf_info::LocationList stored(dwarf_info::CompilationUnit& unit, const PlannedList& plan) {
    dwarf_info::LocationList list;
    for (const PlannedEntry& planned : plan) {
        dwarf_info::LocationListEntry& entry = list.emplace_back();
        entry.ops = unit.operations.add(planned.ops);
        entry.lowPc = planned.lowPc;
        entry.highPc = planned.highPc;
    }
    return list;
}

// The reverse of stored(): copies the operations out by value, so that lists kept in different
// stores can be compared.
PlannedList planned(const dwarf_info::OperationStore& operations, const dwarf_info::LocationList& list) {
    PlannedList plan;
    for (const dwarf_info::LocationListEntry& entry : list) {
        const dwarf_info::LocationOps ops = operations.find(entry.ops);
        plan.push_back({std::vector<dwarf_info::LocationOp>(ops.begin(), ops.end()), entry.lowPc, entry.highPc});
    }
    return plan;
}

Attribute location(dwarf_info::CompilationUnit& unit, const PlannedList& entries) {
    // The form stays DW_FORM_exprloc however many entries there are; a list with several address
    // ranges differs only in its entries.
    Attribute result = attribute(DW_AT_location, DW_FORM_exprloc, dwarf_info::classExprloc);
    result.locationList() = stored(unit, entries);
    return result;
}

Attribute segment(dwarf_info::CompilationUnit& unit, const PlannedList& entries) {
    Attribute result = attribute(DW_AT_segment, DW_FORM_exprloc, dwarf_info::classExprloc);
    result.segmentLocationList() = stored(unit, entries);
    return result;
}

dwarf_info::LocationOp op(uint8_t atom, uint64_t operand1, uint64_t operand2, uint64_t subRegister) {
    dwarf_info::LocationOp result;
    result.atom = atom;
    result.operand1 = operand1;
    result.operand2 = operand2;
    result.subRegister = subRegister;
    return result;
}

// Bounds of 0 and 0 mark an entry that is not limited to an address range.
PlannedEntry expression(std::vector<dwarf_info::LocationOp> ops) { return entry(std::move(ops), 0, 0); }

PlannedEntry entry(std::vector<dwarf_info::LocationOp> ops, uint64_t lowPc, uint64_t highPc) {
    return {std::move(ops), lowPc, highPc};
}

finalizer_debug_info::FunctionRecord translatingRecord(uint64_t baseOffset, finalizer_debug_info::TranslationMap map,
                                                       finalizer_debug_info::ActiveMap which) {
    finalizer_debug_info::FunctionRecord record("f", baseOffset, 31);
    (which == finalizer_debug_info::ActiveMap::offsetMap ? record.offsetMap : record.indexMap) = std::move(map);
    record.activeMap = which;
    return record;
}

}  // namespace test_support
