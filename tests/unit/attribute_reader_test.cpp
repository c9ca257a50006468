// Attribute values by form class, and what some attribute codes add: the
// low_pc clamp, DW_AT_high_pc offsets, macro information, references; the
// forms of DWARF 5 read as those of DWARF 2 to 4.
#include <gtest/gtest.h>

#include <dwarf.h>

#include "support/dwarf_fixture.h"
#include "support/unrewritten_read.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::CompilationUnit;
using dwarf_info::Die;
using test_support::attributeOf;
using test_support::dieNamed;
using test_support::FixtureReader;
using test_support::readUnrewritten;

// Only the field of the attribute's class may be set.
void expectOnlyField(const Attribute& attribute, const char* field) {
    // A number counts as set when it is not zero, so a case that names a number field needs a
    // nonzero value in its fixture. A string is told by its form class instead, and is the one
    // class that also fills block.
    const std::string name = field;
    EXPECT_EQ(attribute.address != 0, name == "address");
    EXPECT_EQ(attribute.unsignedValue != 0, name == "unsigned");
    EXPECT_EQ(attribute.signedValue != 0, name == "signed");
    EXPECT_EQ(attribute.formClass == dwarf_info::classString, name == "string");
    EXPECT_EQ(attribute.flag != 0, name == "flag");
    // A string's text is in the unit's bytes, where a block's would be.
    EXPECT_EQ(attribute.block.present(), name == "block" || name == "string");
}

// gtest makes a new object of this class for each test, so each reads the file afresh. A failed
// ASSERT in SetUp keeps the test body from running, so the bodies can take the units as read.
class AttributeForms : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(fixture.readError(), ""); }
    // The second unit of the file. Offsets within it therefore differ from offsets within the
    // section, which the reference test relies on.
    const CompilationUnit& unit() const { return *fixture.reader.units.at(1); }
    const Die& variable(const char* name) const { return dieNamed(unit(), DW_TAG_variable, name); }

    FixtureReader fixture{"attribute_forms.o"};
};

// Each row names a variable in the fixture, one of its attributes and the one field that the value
// must land in. The exact values are checked after the loop, since the loop only tells set from
// unset.
TEST_F(AttributeForms, EachClassFillsItsOwnField) {
    struct Case {
        const char* variable;
        uint16_t code;
        uint16_t form;
        uint32_t formClass;
        const char* field;
    };
    const Case cases[] = {
        {"negative", DW_AT_const_value, DW_FORM_sdata, dwarf_info::classConstant, "signed"},
        {"negative", DW_AT_external, DW_FORM_flag, dwarf_info::classFlag, "flag"},
        {"negative", DW_AT_name, DW_FORM_string, dwarf_info::classString, "string"},
        {"blocky", DW_AT_const_value, DW_FORM_block1, dwarf_info::classBlock, "block"},
        {"blocky", DW_AT_decl_file, DW_FORM_udata, dwarf_info::classConstant, "unsigned"},
        {"wide", DW_AT_const_value, DW_FORM_data8, dwarf_info::classConstant, "unsigned"},
        {"word", DW_AT_const_value, DW_FORM_data4, dwarf_info::classConstant, "unsigned"},
        {"half", DW_AT_const_value, DW_FORM_data2, dwarf_info::classConstant, "unsigned"},
        {"leb", DW_AT_const_value, DW_FORM_udata, dwarf_info::classConstant, "unsigned"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " attribute " + std::to_string(c.code));
        const Attribute& attribute = attributeOf(variable(c.variable), c.code);
        EXPECT_EQ(attribute.form, c.form);
        // The two forms agree for a value written directly; they part only under DW_FORM_indirect,
        // which has a test of its own.
        EXPECT_EQ(attribute.directForm, c.form);
        EXPECT_EQ(attribute.formClass, c.formClass);
        expectOnlyField(attribute, c.field);
        // None of these values is a reference or a location, so the links and lists that other
        // classes fill must stay empty, block values included.
        EXPECT_EQ(attribute.referencedDie, nullptr);
        EXPECT_TRUE(attribute.locationList().empty());
    }
    EXPECT_EQ(attributeOf(variable("negative"), DW_AT_const_value).signedValue, -5);
    // All eight bytes differ, so a value cut to four bytes or put together in the wrong order
    // would show.
    EXPECT_EQ(attributeOf(variable("wide"), DW_AT_const_value).unsignedValue, 0x1122334455667788u);
    // The top bit is set here and in 0xbeef below, so a fixed-size constant that was sign-extended
    // would show: 0xbeef would read as 0xffffffffffffbeef.
    EXPECT_EQ(attributeOf(variable("word"), DW_AT_const_value).unsignedValue, 0xdeadbeefu);
    EXPECT_EQ(attributeOf(variable("half"), DW_AT_const_value).unsignedValue, 0xbeefu);
    // 300 is 2 * 128 + 44, more than the seven bits one LEB128 byte carries, so the reader has to
    // join at least two bytes.
    EXPECT_EQ(attributeOf(variable("leb"), DW_AT_const_value).unsignedValue, 300u);
    EXPECT_EQ(test_support::blockOf(variable("blocky"), DW_AT_const_value), (std::vector<unsigned char>{1, 2, 3}));
    // The unit's end is held as an address, in the address field and with the address class,
    // rather than as a constant.
    EXPECT_EQ(attributeOf(unit().root, DW_AT_high_pc).address, 16u);
    EXPECT_EQ(attributeOf(unit().root, DW_AT_high_pc).formClass, dwarf_info::classAddress);
}

// The two forms keep their text in different places, the string section and the DIE itself. They
// must still give the same class and be read through the same call, with only form telling them
// apart.
TEST_F(AttributeForms, StrpAndStringBothFillTheString) {
    const Attribute& producer = attributeOf(unit().root, DW_AT_producer);
    const Attribute& name = attributeOf(unit().root, DW_AT_name);
    EXPECT_EQ(producer.form, DW_FORM_strp);
    EXPECT_EQ(unit().root.text(producer), "clang version 14.0.6 (attribute forms)");
    EXPECT_EQ(name.form, DW_FORM_string);
    EXPECT_EQ(unit().root.text(name), "forms.cl");
    EXPECT_EQ(producer.formClass, name.formClass);
    // The number field stays zero for a strp: the text is the value, and a caller must not look
    // for a section offset here.
    EXPECT_EQ(producer.unsignedValue, 0u);
}

TEST_F(AttributeForms, IndirectKeepsBothForms) {
    const Attribute& line = attributeOf(variable("negative"), DW_AT_decl_line);
    // form is the one the value was really encoded in, directForm the one the abbreviation names.
    // The class and the value follow form, so 7 reads as a plain constant.
    EXPECT_EQ(line.form, DW_FORM_data1);
    EXPECT_EQ(line.directForm, DW_FORM_indirect);
    EXPECT_EQ(line.formClass, dwarf_info::classConstant);
    EXPECT_EQ(line.unsignedValue, 7u);
}

TEST_F(AttributeForms, EveryReferenceFormReachesTheBaseType) {
    const Die& type = dieNamed(unit(), DW_TAG_base_type, "int");
    // Guards the cases below: were the two offsets equal, a ref_addr wrongly counted from the unit
    // could not be told from a right one.
    EXPECT_NE(type.cuOffset, type.sectionOffset);
    struct Case {
        const char* variable;
        uint16_t form;
        uint64_t value;
    };
    // DW_FORM_ref_addr counts from the start of the section, the other five from the start of the
    // unit. The value keeps the offset as written, so the expected number changes with the form
    // though the target is one DIE.
    const Case cases[] = {
        {"negative", DW_FORM_ref4, type.cuOffset},  {"blocky", DW_FORM_ref_addr, type.sectionOffset},
        {"wide", DW_FORM_ref1, type.cuOffset},      {"word", DW_FORM_ref2, type.cuOffset},
        {"half", DW_FORM_ref8, type.cuOffset},      {"leb", DW_FORM_ref_udata, type.cuOffset},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variable);
        const Attribute& reference = attributeOf(variable(c.variable), DW_AT_type);
        EXPECT_EQ(reference.form, c.form);
        EXPECT_EQ(reference.formClass, dwarf_info::classReference);
        EXPECT_EQ(reference.unsignedValue, c.value);
        // Compares addresses, not contents: the reference must lead to the DIE held in the unit,
        // not to a copy of it.
        EXPECT_EQ(reference.referencedDie, &type);
    }
}

// A subprogram whose low_pc lies under its unit's is raised to the unit's low_pc. The first unit
// has such a bound, 0x1000; the second has none, so nothing in it may be raised.
TEST(AttributeReader, ClampsSubprogramsBelowTheirUnit) {
    FixtureReader fixture("low_pc_clamp.o");
    ASSERT_EQ(readUnrewritten(fixture), "");
    const CompilationUnit& bounded = *fixture.reader.units.at(0);
    const CompilationUnit& unbounded = *fixture.reader.units.at(1);
    EXPECT_EQ(bounded.lowestLowPc, 0x1000u);
    // noLowPc marks a unit without a bound and must not act as one: the subprogram "unbounded"
    // below keeps its low_pc of 0x10.
    EXPECT_EQ(unbounded.lowestLowPc, dwarf_info::noLowPc);

    struct Case {
        const Die& die;
        uint64_t low;
        uint64_t high;
    };
    // For "below" the clamp moves only low_pc, which leaves high_pc at 0x840, under the new low_pc
    // of 0x1000; code that subtracts the two cannot count on high being the larger. The child of
    // "above" keeps 0x900 though that too is under 0x1000, so the clamp does not reach every DIE.
    const Case cases[] = {
        {bounded.root, 0x1000, 0x1200},  // high_pc offset read before low_pc
        // Clamped; its high_pc is taken from the low_pc as written.
        {dieNamed(bounded, DW_TAG_subprogram, "below"), 0x1000, 0x840},
        {dieNamed(bounded, DW_TAG_subprogram, "above"), 0x1100, 0x1120},
        {*dieNamed(bounded, DW_TAG_subprogram, "above").children.at(0), 0x900, 0x950},
        {dieNamed(unbounded, DW_TAG_subprogram, "unbounded"), 0x10, 0x18},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("DIE at " + std::to_string(c.die.sectionOffset));
        const Attribute& low = attributeOf(c.die, DW_AT_low_pc);
        const Attribute& high = attributeOf(c.die, DW_AT_high_pc);
        EXPECT_EQ(low.address, c.low);
        EXPECT_EQ(high.address, c.high);
        // Whatever form it was written in, a high_pc beside a low_pc ends as an address in both
        // form fields. The number field is zero as well, so no leftover offset can be added a
        // second time.
        EXPECT_EQ(high.form, DW_FORM_addr);
        EXPECT_EQ(high.directForm, DW_FORM_addr);
        EXPECT_EQ(high.formClass, dwarf_info::classAddress);
        EXPECT_EQ(high.unsignedValue, 0u);
    }
    // Without a low_pc, a high_pc offset stays as written.
    const Attribute& lone = attributeOf(dieNamed(bounded, DW_TAG_subprogram, "declaration"), DW_AT_high_pc);
    // There is nothing to add the offset to, so form, class and number all stay. Code that uses
    // high_pc must therefore still look at its class.
    EXPECT_EQ(lone.form, DW_FORM_data4);
    EXPECT_EQ(lone.formClass, dwarf_info::classConstant);
    EXPECT_EQ(lone.unsignedValue, 0x10u);
    EXPECT_EQ(lone.address, 0u);
}

// DWARF 2 writes DW_AT_high_pc as an address, DWARF 4 as an offset from
// DW_AT_low_pc; both read as the same addresses.
TEST(AttributeReader, HighPcReadsAlikeInDwarf2AndDwarf4) {
    for (const char* level : {"O0", "O2"}) {
        FixtureReader dwarf2(std::string("accumulate_g2_") + level + ".o");
        FixtureReader dwarf4(std::string("accumulate_g4_") + level + ".o");
        ASSERT_EQ(readUnrewritten(dwarf2), "");
        ASSERT_EQ(readUnrewritten(dwarf4), "");
        // Collects the bounds of each DIE that has both, in the order of allDies. The later
        // comparison goes by position, so the two files must list their DIEs in the same order.
        auto ranges = [](const CompilationUnit& unit) {
            std::vector<std::pair<uint64_t, uint64_t>> found;
            for (const Die* die : unit.allDies) {
                const Attribute* low = die->findAttribute(DW_AT_low_pc);
                const Attribute* high = die->findAttribute(DW_AT_high_pc);
                if (low == nullptr || high == nullptr) continue;
                // An EXPECT, because gtest's fatal ASSERT macros need a function returning void
                // and this lambda returns the pairs.
                EXPECT_EQ(high->formClass, dwarf_info::classAddress);
                found.emplace_back(low->address, high->address);
            }
            return found;
        };
        const auto expected = ranges(*dwarf2.reader.units.at(0));
        EXPECT_EQ(ranges(*dwarf4.reader.units.at(0)), expected) << level;
        // Without this, two empty lists would compare equal and the test would pass having checked
        // nothing.
        EXPECT_GE(expected.size(), 3u);  // the unit and both subprograms
        EXPECT_GT(expected.front().second, expected.front().first);
    }
}

// Each of these files must stop the reader with exactly the message given, so rewording one in the
// reader means changing it here too. The cross-unit file pairs with the reference test above,
// where all the targets lie in the same unit.
TEST(AttributeReader, RefusedInputsNameTheirReason) {
    struct Case {
        const char* fixture;
        const char* message;
    };
    const Case cases[] = {
        {"macro_info.o", "Macro info not supported yet."},
        {"macro_info_offset.o", "Unimplemented"},
        {"dwarf5_macros.o", "Macro info not supported yet."},
        {"cross_unit_reference.o", "Unchecked error"},
        // libdwarf steps over these two forms with the wrong size.
        {"dwarf5_addrx3.o", "Three-byte index forms are not supported"},
        {"dwarf5_strx3.o", "Three-byte index forms are not supported"},
        {"dwarf5_skeleton_unit.o", "Split DWARF units are not supported"},
    };
    for (const Case& c : cases) {
        // A reader of its own for each file, so that one refusal leaves no state behind for the
        // next.
        FixtureReader fixture(c.fixture);
        EXPECT_EQ(fixture.readError(), c.message) << c.fixture;
    }
}

}  // namespace

// dwarf5_forms.o: every DWARF 5 form is read as the DWARF 2 to 4 form of the
// same value, so that the rewrite and the writer see only those.
class Dwarf5Forms : public testing::Test {
protected:
    // Reads without the rewrite passes, so the tests see what the attribute reader itself made of
    // each form, before addresses or lists are changed.
    void SetUp() override { ASSERT_EQ(readUnrewritten(fixture), ""); }
    const CompilationUnit& unit() const { return *fixture.reader.units.at(0); }
    // Takes the tag as well as the name, since the tests look up subprograms, variables and
    // members alike.
    const Die& named(uint16_t tag, const char* name) const { return dieNamed(unit(), tag, name); }

    FixtureReader fixture{"dwarf5_forms.o"};
};

TEST_F(Dwarf5Forms, EachIsReadAsTheDwarf4FormOfItsValue) {
    const Die& first = named(DW_TAG_subprogram, "first");
    const Die& second = named(DW_TAG_subprogram, "second");
    // The two blocks are found by their place among the children, so adding or moving a DIE in the
    // fixture shifts them. The tag checks below stop the test if either place holds something
    // other than a block.
    const Die& indexedBlock = *first.children.at(5);  // addrx1 and addrx2 bounds
    const Die& wideBlock = *second.children.at(2);    // addrx4 and addrx bounds
    ASSERT_EQ(indexedBlock.tag, DW_TAG_lexical_block);
    ASSERT_EQ(wideBlock.tag, DW_TAG_lexical_block);
    // field says which of the last two members counts: text for "string", number for the rest. The
    // one written only labels a failure and is not compared with anything.
    struct Case {
        const char* written;  // the form in the fixture
        const Die& die;
        uint16_t code;
        uint16_t form;
        uint32_t formClass;
        const char* field;
        uint64_t number;  // the address, unsigned value or flag
        const char* text;
    };
    // Some values differ from the stored ones. The data4 high_pc of "second" is added to its
    // low_pc: 0x40 is 0x20 + 0x20. File numbers go up by one, as DWARF 5 counts files from 0 and
    // DWARF 4 from 1: 0 becomes 1 and 1 becomes 2. List indexes become section offsets, so
    // loclistx and sec_offset rows look alike.
    const Case cases[] = {
        {"strx1", unit().root, DW_AT_producer, DW_FORM_strp, dwarf_info::classString, "string", 0,
         "clang version 14.0.6 (dwarf5 forms)"},
        {"strx2", unit().root, DW_AT_name, DW_FORM_strp, dwarf_info::classString, "string", 0, "dwarf5.cl"},
        {"strx4", named(DW_TAG_variable, "local"), DW_AT_name, DW_FORM_strp, dwarf_info::classString, "string", 0,
         "local"},
        {"strx", named(DW_TAG_variable, "wide"), DW_AT_name, DW_FORM_strp, dwarf_info::classString, "string", 0,
         "wide"},
        {"line_strp", unit().root, DW_AT_comp_dir, DW_FORM_strp, dwarf_info::classString, "string", 0,
         "/work/dwarf5"},
        {"addrx", second, DW_AT_low_pc, DW_FORM_addr, dwarf_info::classAddress, "address", 0x20, ""},
        {"addrx1", indexedBlock, DW_AT_low_pc, DW_FORM_addr, dwarf_info::classAddress, "address", 0x08, ""},
        {"addrx2", indexedBlock, DW_AT_high_pc, DW_FORM_addr, dwarf_info::classAddress, "address", 0x10, ""},
        {"addrx4", wideBlock, DW_AT_low_pc, DW_FORM_addr, dwarf_info::classAddress, "address", 0x30, ""},
        {"addrx as high_pc", wideBlock, DW_AT_high_pc, DW_FORM_addr, dwarf_info::classAddress, "address", 0x40, ""},
        // A data4 high_pc is an offset from the indexed low_pc.
        {"data4 high_pc", second, DW_AT_high_pc, DW_FORM_addr, dwarf_info::classAddress, "address", 0x40, ""},
        {"flag_present", first, DW_AT_external, DW_FORM_flag, dwarf_info::classFlag, "flag", 1, ""},
        {"flag_present", second, DW_AT_artificial, DW_FORM_flag, dwarf_info::classFlag, "flag", 1, ""},
        // DW_AT_call_all_calls, under the name DWARF 4 producers give it.
        {"flag_present", first, DW_AT_GNU_all_call_sites, DW_FORM_flag, dwarf_info::classFlag, "flag", 1, ""},
        {"implicit_const 4", named(DW_TAG_member, "b"), DW_AT_data_member_location, DW_FORM_udata,
         dwarf_info::classConstant, "unsigned", 4, ""},
        {"data1", named(DW_TAG_member, "a"), DW_AT_data_member_location, DW_FORM_data1, dwarf_info::classConstant,
         "none", 0, ""},
        // File numbers count from 1 into the line table's files.
        {"implicit_const 0", first, DW_AT_decl_file, DW_FORM_udata, dwarf_info::classConstant, "unsigned", 1, ""},
        {"data1 1", named(DW_TAG_variable, "local"), DW_AT_decl_file, DW_FORM_data1, dwarf_info::classConstant,
         "unsigned", 2, ""},
        {"loclistx", named(DW_TAG_variable, "local"), DW_AT_location, DW_FORM_sec_offset,
         dwarf_info::classLoclistptr, "unsigned", 0x10, ""},
        {"sec_offset", named(DW_TAG_variable, "moving"), DW_AT_location, DW_FORM_sec_offset,
         dwarf_info::classLoclistptr, "unsigned", 0x1e, ""},
        {"rnglistx", *first.children.at(1), DW_AT_ranges, DW_FORM_sec_offset, dwarf_info::classRangelistptr,
         "unsigned", 0x10, ""},
        {"sec_offset", *second.children.at(1), DW_AT_ranges, DW_FORM_sec_offset, dwarf_info::classRangelistptr,
         "unsigned", 0x19, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.written) + " attribute " + std::to_string(c.code));
        const Attribute& attribute = attributeOf(c.die, c.code);
        EXPECT_EQ(attribute.form, c.form);
        // Here directForm is the converted form too, unlike under DW_FORM_indirect: nothing in the
        // attribute still names the DWARF 5 form.
        EXPECT_EQ(attribute.directForm, c.form);
        EXPECT_EQ(attribute.formClass, c.formClass);
        const std::string field = c.field;
        // "none" is for a value of zero, the offset of the first member: no field can be seen to
        // be set, so only the number is compared.
        if (field != "none") expectOnlyField(attribute, c.field);
        if (field == "address") {
            EXPECT_EQ(attribute.address, c.number);
        } else if (field == "unsigned" || field == "none") {
            EXPECT_EQ(attribute.unsignedValue, c.number);
        } else if (field == "flag") {
            EXPECT_EQ(attribute.flag, static_cast<int32_t>(c.number));
        } else if (field == "string") {
            // The text is asked of the DIE that holds the attribute, as the attribute alone only
            // points at the bytes.
            EXPECT_EQ(c.die.text(attribute), c.text);
        }
    }

    const Attribute& minus = attributeOf(named(DW_TAG_variable, "minus"), DW_AT_const_value);
    // The sign decides the field: the constant 4 above is a udata in unsignedValue, while -3 needs
    // sdata and signedValue, with unsignedValue left at zero.
    EXPECT_EQ(minus.form, DW_FORM_sdata);
    EXPECT_EQ(minus.signedValue, -3);
    expectOnlyField(minus, "signed");

    // A 16-byte constant is a block of its bytes, in the unit's keeping.
    const Attribute& wide = attributeOf(named(DW_TAG_variable, "wide"), DW_AT_const_value);
    // No number field can hold 16 bytes, and DWARF 4 has no constant form that wide. block1 stores
    // its length in one byte, which 16 fits easily.
    EXPECT_EQ(wide.form, DW_FORM_block1);
    EXPECT_EQ(wide.formClass, dwarf_info::classBlock);
    expectOnlyField(wide, "block");
    const std::vector<unsigned char> bytes = test_support::blockOf(named(DW_TAG_variable, "wide"), DW_AT_const_value);
    ASSERT_EQ(bytes.size(), 16u);
    // The bytes count up from 0 to 15, so a reversed half or a swapped word would show.
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], i);

    // Member offsets are constants, never read as locations.
    EXPECT_TRUE(attributeOf(named(DW_TAG_member, "a"), DW_AT_data_member_location).locationList().empty());
    EXPECT_TRUE(attributeOf(named(DW_TAG_member, "b"), DW_AT_data_member_location).locationList().empty());
}

// The bases of a DWARF 5 unit's index tables name sections the merged file
// does not have; every index they served is resolved.
TEST_F(Dwarf5Forms, IndexBasesAreNotKept) {
    std::vector<uint16_t> codes;
    for (const Attribute& attribute : unit().root.attributes) codes.push_back(attribute.code);
    // The whole list is compared, in order: a base attribute that slipped through would fail it,
    // and so would losing or moving one of the attributes that must stay.
    EXPECT_EQ(codes, (std::vector<uint16_t>{DW_AT_producer, DW_AT_language, DW_AT_name, DW_AT_stmt_list,
                                            DW_AT_comp_dir, DW_AT_low_pc, DW_AT_high_pc}));
}
