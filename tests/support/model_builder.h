// Small debug-info models built in code, for the rewrite passes.
//
//   ModelBuilder model(producerClang);
//   Die& f = model.add(model.root(), DW_TAG_subprogram);
//   f.attributes = {model.name("f"), address(DW_AT_low_pc, 0x10), address(DW_AT_high_pc, 0x40)};
//   std::vector<Die*> allDies = model.allDies();     // pre-order, root first
//
// DIEs get cuOffset and sectionOffset in creation order; the allDies list is
// computed from the tree, so DIEs may be added in any order.
#pragma once

#include <cstdint>
#include <ios>
#include <ostream>
#include <string>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace test_support {

class ModelBuilder {
public:
    explicit ModelBuilder(uint32_t producerKind = dwarf_info::producerClang);

    dwarf_info::CompilationUnit& unit() { return unit_; }
    dwarf_info::Die& root() { return unit_.root; }
    // A new last child of `parent`.
    dwarf_info::Die& add(dwarf_info::Die& parent, uint16_t tag);
    // The unit's DIEs in pre-order; also stored as the unit's allDies.
    std::vector<dwarf_info::Die*> allDies();
    // String attributes whose text is in the unit's bytes.
    dwarf_info::Attribute name(const std::string& value);
    dwarf_info::Attribute text(uint16_t code, const std::string& value);

private:
    dwarf_info::CompilationUnit unit_;
    uint64_t nextOffset_ = 0x0b;
};

dwarf_info::Attribute address(uint16_t code, uint64_t value);
// A string's text goes into the bytes of `unit`, whose DIE it is to be of.
dwarf_info::Attribute name(dwarf_info::CompilationUnit& unit, const std::string& value);
dwarf_info::Attribute text(dwarf_info::CompilationUnit& unit, uint16_t code, const std::string& value);
// An unsigned constant, as DW_FORM_data1 would give it.
dwarf_info::Attribute constant(uint16_t code, uint64_t value);
dwarf_info::Attribute reference(uint16_t code, dwarf_info::Die& target);

// A location description as a test writes it down or reads it back: its
// operations by value rather than in a unit's store.
struct PlannedEntry {
    std::vector<dwarf_info::LocationOp> ops;
    uint64_t lowPc = 0;
    uint64_t highPc = 0;
};
using PlannedList = std::vector<PlannedEntry>;

// The planned descriptions with their operations added to `unit`'s store.
dwarf_info::LocationList stored(dwarf_info::CompilationUnit& unit, const PlannedList& plan);
// A list's descriptions with their operations, which lie in `operations`.
PlannedList planned(const dwarf_info::OperationStore& operations, const dwarf_info::LocationList& list);
// A location or segment attribute of a DIE of `unit`.
dwarf_info::Attribute location(dwarf_info::CompilationUnit& unit, const PlannedList& entries);
dwarf_info::Attribute segment(dwarf_info::CompilationUnit& unit, const PlannedList& entries);

dwarf_info::LocationOp op(uint8_t atom, uint64_t operand1 = 0, uint64_t operand2 = 0, uint64_t subRegister = 0);
// One entry valid everywhere, as the reader stores a single expression.
PlannedEntry expression(std::vector<dwarf_info::LocationOp> ops);
PlannedEntry entry(std::vector<dwarf_info::LocationOp> ops, uint64_t lowPc, uint64_t highPc);

// A record named "f" translating through `map`, held as the chosen map.
finalizer_debug_info::FunctionRecord translatingRecord(uint64_t baseOffset, finalizer_debug_info::TranslationMap map,
                                                       finalizer_debug_info::ActiveMap which);

}  // namespace test_support

namespace dwarf_info {

// Readable failure output for the model's values.
inline void PrintTo(const LocationOp& op, std::ostream* out) {
    *out << std::hex << "op(0x" << unsigned(op.atom) << ", 0x" << op.operand1 << ", 0x" << op.operand2 << ", 0x"
         << op.subRegister << ")" << std::dec;
}

}  // namespace dwarf_info

namespace test_support {

inline void PrintTo(const PlannedEntry& entry, std::ostream* out) {
    *out << std::hex << "[0x" << entry.lowPc << ", 0x" << entry.highPc << ") {" << std::dec;
    for (const dwarf_info::LocationOp& op : entry.ops) {
        *out << " ";
        PrintTo(op, out);
    }
    *out << " }";
}

inline bool operator==(const PlannedEntry& a, const PlannedEntry& b) {
    return a.ops == b.ops && a.lowPc == b.lowPc && a.highPc == b.highPc;
}

}  // namespace test_support
