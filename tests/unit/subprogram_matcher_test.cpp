// Matching subprogram DIEs to finalizer records by name, with the rules for
// nested subprograms, declarations and inlined functions, on models built in
// code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <dwarf.h>

#include "rewrite/subprogram_matcher.h"
#include "support/case_name.h"
#include "support/model_builder.h"

namespace {

using dwarf_info::Die;
using dwarf_info::SubprogramMatch;
using finalizer_debug_info::ActiveMap;
using finalizer_debug_info::emptyFunctionRecord;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::FunctionRecordList;
using test_support::ModelBuilder;
using test_support::name;
using test_support::reference;
using test_support::text;

// The default base offset of 0 matters with Vardo, where such a record matches any name that
// begins with its own: record("kern") takes "kern_1", while record("kern", 0x100) takes only
// "kern".
FunctionRecord record(const std::string& recordName, uint64_t baseOffset = 0, ActiveMap map = ActiveMap::offsetMap) {
    FunctionRecord result(recordName, baseOffset, 31);
    // Both maps are filled, so whichever `map` puts in force has entries. A record whose map in
    // force is empty would never match.
    result.offsetMap = {{0, 0}, {16, 8}};
    result.indexMap = {{0, 0}, {16, 8}};
    result.activeMap = map;
    return result;
}

// The name of the record each subprogram got: "-" none, "<empty>" the
// empty record, else "name@position".
std::vector<std::string> describe(const std::vector<SubprogramMatch>& matches, const FunctionRecordList& records) {
    // One entry per match, in the order of the matches, so the result can be compared with a plain
    // list. `records` must be the very list that was matched against, because positions are worked
    // out from addresses.
    std::vector<std::string> out;
    for (const SubprogramMatch& match : matches) {
        if (match.record == nullptr) {
            // The empty record is told apart by its address, not by its contents. It has to be
            // ruled out before the subtraction below, which is only defined for pointers into
            // `records`.
            out.push_back("-");
        } else if (match.record == &emptyFunctionRecord) {
            out.push_back("<empty>");
        } else {
            // The position separates records of the same name: with two called "f", "f@1" and
            // "f@2" show which one was taken.
            out.push_back(match.record->name + "@" + std::to_string(match.record - records.data()));
        }
    }
    return out;
}

struct NameCase {
    const char* what;
    // Selects both the producer named in the model and the matching rule.
    bool vardo;
    std::vector<std::string> subprograms;
    // The order counts, since the earliest record that passes is the one taken.
    FunctionRecordList records;
    // One entry for each of `subprograms`, in the same order.
    std::vector<std::string> expected;
};

// Printed by its description: gtest's fallback would dump the bytes of the
// struct, padding included, which memory checkers report as uninitialised.
void PrintTo(const NameCase& c, std::ostream* out) { *out << c.what; }

class MatchByName : public testing::TestWithParam<NameCase> {};

TEST_P(MatchByName, TakesTheFirstRecordThatPasses) {
    const NameCase& c = GetParam();
    ModelBuilder model(c.vardo ? dwarf_info::producerVardo : dwarf_info::producerClang);
    for (const std::string& subprogram : c.subprograms) {
        // All subprograms are direct children of the root, so the rules for nested ones play no
        // part in these cases.
        model.add(model.root(), DW_TAG_subprogram).attributes = {model.name(subprogram)};
    }
    // A variable with the name of the first subprogram must add no match. `expected` has no entry
    // for it, so one too many would fail the comparison. Each case needs at least one subprogram
    // for front() to be valid.
    model.add(model.root(), DW_TAG_variable).attributes = {model.name(c.subprograms.front())};
    const auto matches = dwarf_info::matchSubprograms(model.allDies(), c.records, c.vardo);
    EXPECT_EQ(describe(matches, c.records), c.expected);
}

// Take "kern_1" against kern at 0x100, kern at 0 and he at 0x200: the first wants an equal name,
// the second begins it, so the result is "kern@1". "kern" equals the first and gives "kern@0",
// "helper" fails on "he" because of its base offset, and "ke" is shorter than both kern records.
// In the case with "a.b", the name is compared as "a_b", yet "a" at position 1 begins it and comes
// before the equal record at position 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, MatchByName,
    testing::Values(
        NameCase{"clang: dots, at signs and question marks are written as underscores",
                 false,
                 {"k.a@b?c", "k.a"},
                 {record("k_a_b_c"), record("k_a")},
                 {"k_a_b_c@0", "k_a@1"}},
        NameCase{"clang: a prefix is not enough, unmatched ones get no record",
                 false,
                 {"kernel", "kern"},
                 {record("kern_"), record("kernel_main"), record("ker")},
                 {"-", "-"}},
        NameCase{"Vardo: base offset 0 matches every name it begins, others only the equal name",
                 true,
                 {"kern_1", "kern", "helper", "ke"},
                 {record("kern", 0x100), record("kern"), record("he", 0x200)},
                 {"kern@1", "kern@0", "-", "-"}},
        NameCase{"Vardo: a record name longer than the subprogram's never matches",
                 true,
                 {"k"},
                 {record("kk")},
                 {"-"}},
        NameCase{"Vardo: an empty record name with base offset 0 matches everything",
                 true,
                 {"a", ""},
                 {record("")},
                 {"@0", "@0"}},
        NameCase{"Vardo: of the record names that begin a name the earliest wins, not the longest",
                 true,
                 {"abcd", "abx", "b", "a.b"},
                 {record("abc"), record("a"), record("ab"), record("abcd"), record("a_b")},
                 {"abc@0", "a@1", "-", "a@1"}},
        NameCase{"Vardo: a name far longer than every record name",
                 true,
                 {std::string(1 << 20, 'x') + "y", std::string(1 << 20, 'y')},
                 {record("xy"), record("xxx"), record(std::string(200, 'y'))},
                 {"xxx@1", std::string(200, 'y') + "@2"}},
        NameCase{"the earlier of two matching records wins, prefix or exact",
                 true,
                 {"kernel", "kernel_x"},
                 {record("kernel", 0x40), record("ker"), record("kernel")},
                 {"kernel@0", "ker@1"}},
        NameCase{"clang: the earlier of two equal names wins",
                 false,
                 {"f"},
                 {record("g"), record("f", 0x10), record("f", 0x20)},
                 {"f@1"}},
        NameCase{"a record without a map in force, or with an empty one, never matches",
                 false,
                 {"f", "g"},
                 {record("f", 0, ActiveMap::none), record("g"), record("f")},
                 {"f@2", "g@1"}}),
    test_support::nameByWhat);

TEST(MatchSubprograms, RecordWithEmptyActiveMapIsSkipped) {
    ModelBuilder model;
    model.add(model.root(), DW_TAG_subprogram).attributes = {model.name("f")};
    FunctionRecordList records{record("f"), record("f", 0x10)};
    // The offset map is the one in force by default. The index map keeps its entries, so it is the
    // map in force that decides, and the second "f" is taken.
    records[0].offsetMap.clear();
    const auto matches = dwarf_info::matchSubprograms(model.allDies(), records, false);
    EXPECT_EQ(describe(matches, records), std::vector<std::string>{"f@1"});
}

TEST(MatchSubprograms, LinkageNameComesBeforeName) {
    // Both the vendor attribute and the standard one must take precedence. The first subprogram
    // also has the name "f", which has a record at position 0, so going by the name would give
    // "f@0" and not "_Z1f@1".
    for (uint16_t code : {uint16_t(DW_AT_MIPS_linkage_name), uint16_t(DW_AT_linkage_name)}) {
        ModelBuilder model;
        model.add(model.root(), DW_TAG_subprogram).attributes = {model.name("f"), model.text(code, "_Z1f")};
        model.add(model.root(), DW_TAG_subprogram).attributes = {model.text(code, "_Z1g")};
        const FunctionRecordList records{record("f"), record("_Z1f"), record("_Z1g")};
        EXPECT_EQ(describe(dwarf_info::matchSubprograms(model.allDies(), records, false), records),
                  (std::vector<std::string>{"_Z1f@1", "_Z1g@2"}))
            << code;
    }
}

// The value decides how the subprogram is treated: DW_INL_inlined and DW_INL_declared_inlined mark
// an abstract instance, DW_INL_not_inlined an ordinary function.
dwarf_info::Attribute inlineAttribute(uint64_t value) {
    dwarf_info::Attribute attribute;
    attribute.code = DW_AT_inline;
    attribute.form = attribute.directForm = DW_FORM_data1;
    attribute.formClass = dwarf_info::classConstant;
    attribute.unsignedValue = value;
    return attribute;
}

// clang -O2 keeps an out-of-line copy of a function it also inlined: the
// copy has the code and names itself only through DW_AT_abstract_origin,
// the abstract instance has the name and no code.
TEST(MatchSubprograms, ConcreteCopyIsNamedThroughItsAbstractInstanceWhichIsNeverMatched) {
    for (bool vardo : {false, true}) {
        ModelBuilder model(vardo ? dwarf_info::producerVardo : dwarf_info::producerClang);
        // Both DIEs are added before either gets its attributes, because the copy refers to the
        // abstract instance. The references returned by add() are used after further DIEs have
        // been added, so they have to stay valid.
        Die& abstract = model.add(model.root(), DW_TAG_subprogram);
        Die& copy = model.add(model.root(), DW_TAG_subprogram);
        copy.attributes = {test_support::address(DW_AT_low_pc, 0x40), test_support::address(DW_AT_high_pc, 0x80),
                           reference(DW_AT_abstract_origin, abstract)};
        abstract.attributes = {model.name("luma.f"), inlineAttribute(DW_INL_inlined)};
        // A declared-inline function that kept its only copy: the attribute
        // says "not inlined", so it is an ordinary function.
        model.add(model.root(), DW_TAG_subprogram).attributes = {model.name("kept"), inlineAttribute(DW_INL_not_inlined)};
        // The abstract instance of a member: named through the declaration.
        Die& declaration = model.add(model.root(), DW_TAG_subprogram);
        // The declaration has a linkage name that equals a record and no inline attribute, so it
        // is matched in its own right.
        declaration.attributes = {model.name("m"), model.text(DW_AT_MIPS_linkage_name, "_ZN1S1mEv")};
        Die& memberAbstract = model.add(model.root(), DW_TAG_subprogram);
        memberAbstract.attributes = {reference(DW_AT_specification, declaration),
                                     inlineAttribute(DW_INL_declared_inlined)};
        // Takes two steps to its name: from the copy to the abstract instance, and from there
        // through DW_AT_specification to the declaration.
        Die& memberCopy = model.add(model.root(), DW_TAG_subprogram);
        memberCopy.attributes = {test_support::address(DW_AT_low_pc, 0x80),
                                 reference(DW_AT_abstract_origin, memberAbstract)};

        // The name keeps its dot here. Writing it as "luma_f" is left to the matching, which is
        // why the record below is spelled with an underscore.
        EXPECT_EQ(copy.linkageName(), "luma.f");
        EXPECT_EQ(memberCopy.linkageName(), "_ZN1S1mEv");
        // Base offsets other than 0 make Vardo ask for equal names, so both producers must give
        // the same list: nothing for the two abstract instances, and the same record for the
        // member's declaration and its copy.
        const FunctionRecordList records{record("luma_f", 0x100), record("kept", 0x200),
                                         record("_ZN1S1mEv", 0x300)};
        EXPECT_EQ(describe(dwarf_info::matchSubprograms(model.allDies(), records, vardo), records),
                  (std::vector<std::string>{"-", "luma_f@0", "kept@1", "_ZN1S1mEv@2", "-", "_ZN1S1mEv@2"}))
            << (vardo ? "Vardo" : "clang");
    }
}

TEST(MatchSubprograms, SubprogramsEnclosingAMatchedOneGetTheEmptyRecord) {
    for (bool vardo : {false, true}) {
        ModelBuilder model;
        Die& outer = model.add(model.root(), DW_TAG_subprogram);
        outer.attributes = {model.name("outer")};
        // The lexical block puts a DIE that is not a subprogram between outer and middle, so
        // marking the enclosing subprograms has to go up through other kinds of DIE.
        Die& block = model.add(outer, DW_TAG_lexical_block);
        Die& middle = model.add(block, DW_TAG_subprogram);
        middle.attributes = {model.name("middle")};
        model.add(middle, DW_TAG_subprogram).attributes = {model.name("inner")};
        // A sibling that encloses nothing, to show that only the subprograms on the way up from
        // inner lose their record.
        model.add(model.root(), DW_TAG_subprogram).attributes = {model.name("other")};
        const FunctionRecordList records{record("outer", 0x10), record("inner", 0x20), record("other", 0x30)};
        // outer would match, but a function inside it has a record of its
        // own; middle has none, Vardo C would strip it otherwise.
        EXPECT_EQ(describe(dwarf_info::matchSubprograms(model.allDies(), records, vardo), records),
                  (std::vector<std::string>{"<empty>", "<empty>", "inner@1", "other@2"}))
            << (vardo ? "Vardo" : "clang");
    }
}

// Only a subprogram with a record marks its enclosing ones: an unmatched
// declaration inside a function (a local class's method) leaves it matched.
TEST(MatchSubprograms, UnmatchedNestedSubprogramLeavesItsEncloserMatched) {
    for (bool vardo : {false, true}) {
        ModelBuilder model;
        Die& outer = model.add(model.root(), DW_TAG_subprogram);
        outer.attributes = {model.name("outer")};
        // The method sits inside a structure inside outer. It has no record, so it comes out as
        // "-" and outer keeps "outer@0".
        Die& type = model.add(outer, DW_TAG_structure_type);
        model.add(type, DW_TAG_subprogram).attributes = {model.name("method")};
        const FunctionRecordList records{record("outer", 0x10)};
        EXPECT_EQ(describe(dwarf_info::matchSubprograms(model.allDies(), records, vardo), records),
                  (std::vector<std::string>{"outer@0", "-"}))
            << (vardo ? "Vardo" : "clang");
    }
}

// An unmatched declaration has no record with either producer, so it takes
// the record of the definition that completes it.
TEST(MatchSubprograms, DeclarationTakesTheRecordOfItsDefinition) {
    for (bool vardo : {false, true}) {
        ModelBuilder model(vardo ? dwarf_info::producerVardo : dwarf_info::producerClang);
        // The declaration comes before its definition and matches nothing as "proto", so its
        // record can only come from a DIE further on. The definition matches by its linkage name
        // "f", and both end up with "f@0".
        Die& declaration = model.add(model.root(), DW_TAG_subprogram);
        declaration.attributes = {model.name("proto")};
        Die& definition = model.add(model.root(), DW_TAG_subprogram);
        definition.attributes = {model.text(DW_AT_MIPS_linkage_name, "f"), reference(DW_AT_specification, declaration)};
        // A declaration that has a record of its own keeps it.
        Die& g = model.add(model.root(), DW_TAG_subprogram);
        Die& h = model.add(model.root(), DW_TAG_subprogram);
        // The same link from definition to declaration, but here "h" has a record. It must stay
        // "h@2" and not be replaced by the "g@1" of its definition.
        g.attributes = {model.text(DW_AT_MIPS_linkage_name, "g"), reference(DW_AT_specification, h)};
        h.attributes = {model.name("h")};
        const FunctionRecordList records{record("f", 0x10), record("g", 0x20), record("h", 0x30)};
        EXPECT_EQ(describe(dwarf_info::matchSubprograms(model.allDies(), records, vardo), records),
                  (std::vector<std::string>{"f@0", "f@0", "g@1", "h@2"}))
            << (vardo ? "Vardo" : "clang");
    }
}

// What the retention report asks of one subprogram at a time is what the
// match gives it, on the names a shorter walk or the vendor attribute alone
// would miss: a DWARF 4 linkage name, a definition with a name of its own
// completing a mangled declaration, and a chain of twelve declarations.
TEST(SubprogramRecords, GivesEachSubprogramTheRecordTheMatchGivesIt) {
    for (bool vardo : {false, true}) {
        ModelBuilder model(vardo ? dwarf_info::producerVardo : dwarf_info::producerClang);
        // Named by the standard linkage name attribute only, with no DW_AT_name to fall back on.
        model.add(model.root(), DW_TAG_subprogram).attributes = {model.text(DW_AT_linkage_name, "_Z6linkedv")};
        Die& declaration = model.add(model.root(), DW_TAG_subprogram);
        declaration.attributes = {model.name("declared"), model.text(DW_AT_MIPS_linkage_name, "_Z8declaredv")};
        // There is a record called "local" too, but the linkage name found through the declaration
        // comes first, so the expected record is "_Z8declaredv@1" and not "local@2".
        model.add(model.root(), DW_TAG_subprogram).attributes = {model.name("local"),
                                                                 reference(DW_AT_specification, declaration)};
        // A pointer, because it moves to the newest DIE of the chain on each turn. Only this first
        // DIE has a name.
        Die* end = &model.add(model.root(), DW_TAG_subprogram);
        end->attributes = {model.name("chained")};
        for (int hop = 0; hop < 12; ++hop) {
            Die& next = model.add(model.root(), DW_TAG_subprogram);
            // The two kinds of reference alternate, so the search for a name has to follow both.
            // The last DIE is twelve steps away from "chained".
            next.attributes = {reference(hop % 2 == 0 ? DW_AT_specification : DW_AT_abstract_origin, *end)};
            end = &next;
        }
        Die& abstract = model.add(model.root(), DW_TAG_subprogram);
        // Has a record of its own name at position 4, yet expects "-", as an abstract instance is
        // never matched.
        abstract.attributes = {model.name("inlined"), inlineAttribute(DW_INL_inlined)};

        const FunctionRecordList records{record("_Z6linkedv", 0x10), record("_Z8declaredv", 0x20),
                                         record("local", 0x30), record("chained", 0x40), record("inlined", 0x50)};
        const auto matches = dwarf_info::matchSubprograms(model.allDies(), records, vardo);
        std::vector<std::string> expected{"_Z6linkedv@0", "_Z8declaredv@1", "_Z8declaredv@1"};
        // The named DIE and the twelve that lead to it make 13 equal entries. With the three
        // before and the abstract instance after them, that is 17 subprograms.
        expected.insert(expected.end(), 13, "chained@3");
        expected.push_back("-");
        EXPECT_EQ(describe(matches, records), expected) << (vardo ? "Vardo" : "clang");
        // Made once and asked about one DIE after another, so no answer may depend on what was
        // asked before. No subprogram here encloses another, so the empty record does not come
        // into it.
        const dwarf_info::SubprogramRecords single(records, vardo);
        // Compares addresses: both must give the same element of `records`, or both none. An equal
        // record elsewhere would not do.
        for (const SubprogramMatch& match : matches) EXPECT_EQ(single.recordOf(*match.die), match.record);
    }
}

}  // namespace
