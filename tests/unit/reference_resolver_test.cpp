// Resolving intra-unit references by bisection over a unit's DIE list.
#include <gtest/gtest.h>

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/reference_resolver.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::Die;

// Four DIEs of a unit that starts at section offset 0x100.
struct Unit {
    dwarf_info::CompilationUnit owner;
    // Points at DIEs held by owner, so each reference that addChild returns has to stay valid
    // while later children are added.
    std::vector<Die*> allDies;

    Unit() {
        // Ascending order matters, because the resolver bisects this list. The root is not in it,
        // so 0x0b is the lowest offset a reference can match.
        for (uint64_t cuOffset : {0x0b, 0x20, 0x31, 0x40}) {
            Die& die = owner.addChild(owner.root);
            die.cuOffset = cuOffset;
            die.sectionOffset = 0x100 + cuOffset;
            allDies.push_back(&die);
        }
    }
    // Attributes are appended, so the order of calls for one DIE fixes the indexes that the
    // expectations use.
    Attribute& refer(std::size_t from, uint16_t form, uint64_t value) {
        Attribute attribute;
        attribute.code = DW_AT_type;
        attribute.form = form;
        attribute.unsignedValue = value;
        allDies[from]->attributes.push_back(attribute);
        return allDies[from]->attributes.back();
    }
};

TEST(ReferenceResolver, UnitFormsMatchCuOffsetAndRefAddrMatchesSectionOffset) {
    Unit unit;
    unit.refer(0, DW_FORM_ref4, 0x40);
    unit.refer(3, DW_FORM_ref1, 0x0b);
    unit.refer(1, DW_FORM_ref2, 0x20);
    unit.refer(1, DW_FORM_ref8, 0x31);
    unit.refer(2, DW_FORM_ref_udata, 0x20);
    // 0x131 less the unit's start of 0x100 is 0x31, the third DIE, so this attribute refers to its
    // own DIE.
    unit.refer(2, DW_FORM_ref_addr, 0x131);
    // 0x20 is the offset of a real DIE here and in the next line, so a null result shows that the
    // form decides, not the value.
    unit.refer(2, DW_FORM_data4, 0x20);       // not a reference
    unit.refer(2, DW_FORM_ref_sig8, 0x20);    // not resolved within the unit
    dwarf_info::resolveReferences(unit.allDies);
    EXPECT_EQ(unit.allDies[0]->attributes[0].referencedDie, unit.allDies[3]);
    EXPECT_EQ(unit.allDies[3]->attributes[0].referencedDie, unit.allDies[0]);
    EXPECT_EQ(unit.allDies[1]->attributes[0].referencedDie, unit.allDies[1]);
    EXPECT_EQ(unit.allDies[1]->attributes[1].referencedDie, unit.allDies[2]);
    EXPECT_EQ(unit.allDies[2]->attributes[0].referencedDie, unit.allDies[1]);
    EXPECT_EQ(unit.allDies[2]->attributes[1].referencedDie, unit.allDies[2]);
    EXPECT_EQ(unit.allDies[2]->attributes[2].referencedDie, nullptr);
    EXPECT_EQ(unit.allDies[2]->attributes[3].referencedDie, nullptr);
}

TEST(ReferenceResolver, AnOffsetWithoutADieThrows) {
    struct Case {
        uint16_t form;
        uint64_t value;
    };
    const Case cases[] = {
        {DW_FORM_ref4, 0x21},       // between two DIEs
        {DW_FORM_ref4, 0x41},       // past the last DIE
        {DW_FORM_ref4, 0x00},       // before the root
        {DW_FORM_ref_addr, 0x40},   // a unit offset is not a section offset
        {DW_FORM_ref_addr, 0x200},  // into a later unit
    };
    for (const Case& c : cases) {
        // A fresh unit per case leaves the bad reference as the only one, so an exception can come
        // from nothing else.
        Unit unit;
        unit.refer(1, c.form, c.value);
        try {
            dwarf_info::resolveReferences(unit.allDies);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no exception for form " << c.form << " value " << c.value;
        } catch (const dwarf_info::BadDwarf& e) {
            EXPECT_STREQ(e.what(), "Unchecked error");
        }
    }
}

}  // namespace
