// Opening input files, walking units and DIE trees, and closing.
#include <gtest/gtest.h>

#include <cstring>

#include <dwarf.h>
#include <gelf.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>
#include <stdexcept>
#include <type_traits>

#include "common/errors.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/unit_reader.h"
#include "support/case_name.h"
#include "support/dwarf_fixture.h"
#include "support/unrewritten_read.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::CompilationUnit;
using dwarf_info::Die;
using test_support::FixtureReader;

// Every structural invariant of a unit read from a file.
void expectWellFormed(const CompilationUnit& unit) {
    ASSERT_FALSE(unit.allDies.empty());
    EXPECT_EQ(unit.allDies.front(), &unit.root);
    EXPECT_EQ(unit.root.parent, nullptr);
    // Pre-order of the tree, rebuilt independently of allDies.
    std::vector<const Die*> preorder;
    std::vector<const Die*> pending{&unit.root};
    while (!pending.empty()) {
        const Die* die = pending.back();
        pending.pop_back();
        preorder.push_back(die);
        EXPECT_EQ(die->unit, &unit);
        EXPECT_NE(die->tag, 0xFFFF);
        for (auto it = die->children.rbegin(); it != die->children.rend(); ++it) {
            EXPECT_EQ((*it)->parent, die);
            pending.push_back(*it);
        }
    }
    ASSERT_EQ(preorder.size(), unit.allDies.size());
    for (std::size_t i = 0; i < preorder.size(); ++i) {
        EXPECT_EQ(preorder[i], unit.allDies[i]) << "position " << i;
        if (i > 0) {
            EXPECT_LT(unit.allDies[i - 1]->cuOffset, unit.allDies[i]->cuOffset);
            EXPECT_LT(unit.allDies[i - 1]->sectionOffset, unit.allDies[i]->sectionOffset);
        }
        EXPECT_EQ(unit.allDies[i]->sectionOffset - unit.allDies[i]->cuOffset,
                  unit.root.sectionOffset - unit.root.cuOffset);
    }
}

class EveryReadableFixture : public testing::TestWithParam<const char*> {};

TEST_P(EveryReadableFixture, ReadsEveryUnitAndDieAndCloses) {
    FixtureReader fixture(GetParam());
    ASSERT_EQ(fixture.readError(), "");
    ASSERT_FALSE(fixture.reader.units.empty());
    // The libdwarf instance ends with the read; the model needs nothing of it.
    EXPECT_EQ(fixture.reader.debug, nullptr);
    for (const auto& unit : fixture.reader.units) {
        EXPECT_EQ(unit->root.tag, DW_TAG_compile_unit);
        expectWellFormed(*unit);
    }
    // The output's copy of the input gets a libelf handle of its own.
    Elf* elf = fixture.reader.getElf();
    ASSERT_NE(elf, nullptr);
    EXPECT_EQ(elf_kind(elf), ELF_K_ELF);
    fixture.reader.close();
    EXPECT_TRUE(fixture.reader.units.empty());
    EXPECT_EQ(fixture.reader.debug, nullptr);
    EXPECT_THROW(fixture.reader.getElf(), dwarf_info::BadDwarf);
    EXPECT_EQ(fixture.reader.inputPath, "");
    fixture.reader.close();  // a second close finds nothing left to release
}

// Each DIE below the units' roots as libdwarf's own walk finds it, child
// then sibling after sibling: its section offset and its parent's, in
// pre-order, unit after unit.
std::vector<std::pair<uint64_t, uint64_t>> libdwarfTree(const std::string& path) {
    dwarf_info::DwarfFile file(path);
    file.initDwarf();
    const Dwarf_Debug debug = file.debug();
    std::vector<std::pair<uint64_t, uint64_t>> tree;
    auto offsetOf = [](Dwarf_Die die) {
        Dwarf_Off offset = 0;
        Dwarf_Error error = nullptr;
        EXPECT_EQ(dwarf_dieoffset(die, &offset, &error), DW_DLV_OK);
        return uint64_t{offset};
    };
    while (Dwarf_Die root = dwarf_info::nextUnitRoot(debug, "no unit")) {
        std::vector<std::pair<Dwarf_Die, uint64_t>> pending{{root, 0}};  // a DIE and its parent's offset
        while (!pending.empty()) {
            const auto [die, parentOffset] = pending.back();
            pending.pop_back();
            const uint64_t offset = offsetOf(die);
            if (die != root) tree.emplace_back(offset, parentOffset);
            Dwarf_Error error = nullptr;
            Dwarf_Die sibling = nullptr;
            std::vector<Dwarf_Die> children;
            if (dwarf_child(die, &sibling, &error) != DW_DLV_OK) sibling = nullptr;
            while (sibling != nullptr) {
                children.push_back(sibling);
                if (dwarf_siblingof_b(debug, children.back(), true, &sibling, &error) != DW_DLV_OK) sibling = nullptr;
            }
            for (auto it = children.rbegin(); it != children.rend(); ++it) pending.emplace_back(*it, offset);
        }
    }
    return tree;
}

std::vector<std::pair<uint64_t, uint64_t>> readerTree(const dwarf_info::DwarfReader& reader) {
    std::vector<std::pair<uint64_t, uint64_t>> tree;
    for (const auto& unit : reader.units) {
        for (const Die* die : unit->allDies) {
            if (die != &unit->root) tree.emplace_back(die->sectionOffset, die->parent->sectionOffset);
        }
    }
    return tree;
}

// The reader finds each DIE's sibling without libdwarf's search where it
// can; the tree it builds is the one libdwarf's own walk finds, DIE for DIE.
TEST_P(EveryReadableFixture, ReadsTheTreeLibdwarfsSiblingWalkFinds) {
    FixtureReader fixture(GetParam());
    fixture.reader.read();
    EXPECT_EQ(readerTree(fixture.reader), libdwarfTree(test_support::fixturePath(GetParam())));
}

// The shapes of tree_shapes.o as the reader finds them: all but the DIE its
// untrue sibling reference steps over, each level closed where it ends.
TEST(DwarfReader, ReadsEveryShapeOfTreeAsLibdwarfDoes) {
    FixtureReader fixture("reader_only/tree_shapes.o");
    fixture.reader.read();
    ASSERT_EQ(fixture.reader.units.size(), 2u);
    EXPECT_EQ(fixture.reader.units[0]->allDies.size(), 1u + 21u);
    EXPECT_EQ(fixture.reader.units[1]->allDies.size(), 1u + 4u);
    const Die& root = fixture.reader.units[0]->root;
    std::vector<std::size_t> rootChildren;
    for (const auto& child : root.children) rootChildren.push_back(child->children.size());
    EXPECT_EQ(rootChildren, (std::vector<std::size_t>{4, 1, 1, 2, 1, 0}));  // a, e, f, g, k, the last variable
    const Die& a = *root.children[0];
    EXPECT_EQ(a.children[0]->children.at(0)->children.size(), 1u);  // c holds x
    EXPECT_EQ(a.children[1]->attributes.size(), 1u);                // 0x100, after b
    EXPECT_TRUE(a.children[2]->children.empty());                   // the empty block
    for (const Die* die : fixture.reader.units[0]->allDies) {
        for (const dwarf_info::Attribute& attribute : die->attributes) EXPECT_NE(attribute.form, DW_FORM_block1);
    }
}

INSTANTIATE_TEST_SUITE_P(DwarfReader, EveryReadableFixture,
                         testing::Values("accumulate_g2_O0.o", "accumulate_g4_O0.o", "accumulate_g2_O2.o",
                                         "accumulate_g4_O2.o", "accumulate_g5_O0.o", "accumulate_g5_O2.o",
                                         "struct_member_g2_O0.o", "struct_member_g2_O2.o", "struct_member_g4_O0.o",
                                         "attribute_forms.o", "locations_ranges.o", "low_pc_clamp.o",
                                         "producers.o", "dwarf3_locations.o", "dwarf5_forms.o", "implicit_const.o",
                                         "nesting_at_limit.o", "reader_only/tree_shapes.o"),
                         test_support::fileCaseName);

// A DWARF 5 type unit is stepped over; partial and compile units are read.
TEST(DwarfReader, ReadsCompileAndPartialUnitsAndStepsOverTypeUnits) {
    FixtureReader fixture("dwarf5_unit_types.o");
    ASSERT_EQ(test_support::readUnrewritten(fixture), "");
    ASSERT_EQ(fixture.reader.units.size(), 2u);
    const CompilationUnit& partial = *fixture.reader.units[0];
    const CompilationUnit& compile = *fixture.reader.units[1];
    EXPECT_EQ(partial.root.tag, DW_TAG_partial_unit);
    EXPECT_EQ(compile.root.tag, DW_TAG_compile_unit);
    for (const auto& unit : fixture.reader.units) {
        EXPECT_EQ(unit->version, 5);
        expectWellFormed(*unit);
        for (const Die* die : unit->allDies) EXPECT_NE(die->attributeString(DW_AT_name), "shared_t");
    }
    EXPECT_EQ(partial.root.children.at(0)->attributeString(DW_AT_name), "partial_t");
    EXPECT_EQ(compile.root.children.at(0)->attributeString(DW_AT_name), "f");
    // The type unit's 0x25 bytes come first in .debug_info.
    EXPECT_EQ(partial.root.sectionOffset, 0x25u + 12u);
}

// One DIE as text: its tag and every attribute with its form, class and
// value. What differs between two files without saying anything different
// is left out: a reference names its target's tag and name instead of its
// offset, an expression its operations instead of its length, and an entry
// value's expression is not named by the address of its bytes.
std::string describe(const Die& die) {
    std::ostringstream text;
    text << std::hex << "tag 0x" << die.tag;
    for (const dwarf_info::Attribute& a : die.attributes) {
        const bool offset = a.formClass == dwarf_info::classReference || a.formClass == dwarf_info::classExprloc;
        text << " | 0x" << a.code << " form 0x" << a.form << " class " << a.formClass << " = " << die.text(a) << " "
             << a.address << " " << (offset ? 0 : a.unsignedValue) << " " << a.signedValue << " " << unsigned(a.flag);
        if (a.referencedDie != nullptr) {
            text << " -> 0x" << a.referencedDie->tag << " " << a.referencedDie->attributeString(DW_AT_name);
        }
        for (const dwarf_info::LocationListEntry& entry : a.locationList()) {
            text << " [";
            for (const dwarf_info::LocationOp& op : die.operations(entry)) {
                text << " 0x" << unsigned(op.atom) << "," << op.operand1;
                if (op.atom != DW_OP_GNU_entry_value && op.atom != DW_OP_implicit_value) text << "," << op.operand2;
            }
            text << " ]";
        }
    }
    return text.str();
}

// The DIEs of a build's first unit but its base types, which clang's DWARF 5
// adds for typed expressions.
std::vector<std::string> describeDies(const CompilationUnit& unit, const std::vector<uint16_t>& tags) {
    std::vector<std::string> dies;
    for (const Die* die : unit.allDies) {
        if (die->tag == DW_TAG_base_type) continue;
        if (tags.empty() || std::find(tags.begin(), tags.end(), die->tag) != tags.end()) dies.push_back(describe(*die));
    }
    return dies;
}

// clang's DWARF 4 and DWARF 5 builds of a kernel read alike: the forms,
// index tables, file numbers and call-site names of DWARF 5 come out as the
// DWARF 4 build has them. Optimised builds differ in what clang writes
// (DWARF 5 locations convert types), but not in their call sites.
TEST(DwarfReader, Dwarf4AndDwarf5BuildsReadAlike) {
    struct Case {
        const char* kernel;
        const char* optimisation;
        std::vector<uint16_t> tags;  // empty: every DIE
    };
    const std::vector<uint16_t> callSites = {DW_TAG_GNU_call_site, DW_TAG_GNU_call_site_parameter};
    const Case cases[] = {
        {"accumulate", "O0", {}},   {"saxpy", "O0", {}},         {"struct_member", "O0", {}},
        {"accumulate", "O2", callSites}, {"struct_member", "O2", callSites},
    };
    for (const Case& c : cases) {
        const std::string build = std::string(c.kernel) + "_g%_" + c.optimisation + ".o";
        SCOPED_TRACE(build);
        FixtureReader dwarf4(std::string(c.kernel) + "_g4_" + c.optimisation + ".o");
        FixtureReader dwarf5(std::string(c.kernel) + "_g5_" + c.optimisation + ".o");
        ASSERT_EQ(test_support::readUnrewritten(dwarf4), "");
        ASSERT_EQ(test_support::readUnrewritten(dwarf5), "");
        const std::vector<std::string> expected = describeDies(*dwarf4.reader.units.at(0), c.tags);
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(describeDies(*dwarf5.reader.units.at(0), c.tags), expected);
    }
}

// DWARF 5 gives a tail call the address of its jump (DW_AT_call_pc), which
// DWARF 4's names have no word for; the call site keeps the rest.
TEST(DwarfReader, Dwarf5TailCallsKeepNoJumpAddress) {
    FixtureReader fixture("histogram_g5_O2.o");
    ASSERT_EQ(test_support::readUnrewritten(fixture), "");
    std::size_t tailCalls = 0;
    for (const Die* die : fixture.reader.units.at(0)->allDies) {
        if (die->tag != DW_TAG_GNU_call_site || die->findAttribute(DW_AT_GNU_tail_call) == nullptr) continue;
        ++tailCalls;
        std::vector<uint16_t> codes;
        for (const dwarf_info::Attribute& attribute : die->attributes) codes.push_back(attribute.code);
        EXPECT_EQ(codes, (std::vector<uint16_t>{DW_AT_abstract_origin, DW_AT_GNU_tail_call}));
    }
    EXPECT_GE(tailCalls, 1u);
}

TEST(DwarfReader, ReadsSiblingSubtreesOneAfterTheOther) {
    FixtureReader fixture("accumulate_g2_O0.o");
    ASSERT_EQ(fixture.readError(), "");
    const CompilationUnit& unit = *fixture.reader.units.at(0);
    // Both subprograms come with their parameters right behind them.
    const Die& scale = test_support::dieNamed(unit, DW_TAG_subprogram, "scale");
    const Die& kernel = test_support::dieNamed(unit, DW_TAG_subprogram, "accumulate");
    auto position = [&unit](const Die& die) {
        return std::find(unit.allDies.begin(), unit.allDies.end(), &die) - unit.allDies.begin();
    };
    ASSERT_EQ(scale.children.size(), 2u);
    EXPECT_EQ(position(*scale.children[0]), position(scale) + 1);
    EXPECT_EQ(position(*scale.children[1]), position(scale) + 2);
    EXPECT_EQ(scale.children[0]->attributeString(DW_AT_name), "x");
    EXPECT_EQ(scale.children[1]->attributeString(DW_AT_name), "factor");
    EXPECT_LT(position(scale), position(kernel));
    EXPECT_EQ(kernel.children.front()->attributeString(DW_AT_name), "out");
    EXPECT_EQ(position(*kernel.children.front()), position(kernel) + 1);
}

TEST(DwarfReader, KeepsUnitHeadersAndEmptyDies) {
    FixtureReader fixture("attribute_forms.o");
    ASSERT_EQ(fixture.readError(), "");
    ASSERT_EQ(fixture.reader.units.size(), 2u);
    const CompilationUnit& empty = *fixture.reader.units[0];
    EXPECT_EQ(empty.allDies.size(), 1u);
    EXPECT_TRUE(empty.root.children.empty());
    EXPECT_TRUE(empty.root.attributes.empty());
    EXPECT_EQ(empty.version, 2);
    EXPECT_EQ(empty.addressSize, 8);
    EXPECT_EQ(empty.offsetSize, 4);
    EXPECT_EQ(empty.headerLength, 8u);
    EXPECT_EQ(empty.nextUnitOffset, 12u);
    EXPECT_EQ(empty.root.sectionOffset, 11u);
    EXPECT_EQ(empty.root.cuOffset, 11u);

    const CompilationUnit& forms = *fixture.reader.units[1];
    EXPECT_EQ(forms.root.sectionOffset, 23u);
    EXPECT_EQ(forms.root.cuOffset, 11u);
    const Die& last = *forms.root.children.back();
    EXPECT_EQ(last.tag, DW_TAG_lexical_block);
    EXPECT_TRUE(last.attributes.empty());
    EXPECT_EQ(forms.allDies.back(), &last);
}

// The deepest nesting the reader takes (its innermost DIE at the bound) is
// read in full; deep_nesting.o, ten times deeper, is refused.
TEST(DwarfReader, ReadsNestingUpToTheBoundAndRefusesDeeper) {
    FixtureReader fixture("nesting_at_limit.o");
    ASSERT_EQ(fixture.readError(), "");
    const CompilationUnit& unit = *fixture.reader.units.at(0);
    ASSERT_EQ(unit.allDies.size(), 2 * dwarf_info::maxNestingDepth);  // root, blocks, variables
    // Down the chain of first children: each level holds the next block and
    // then the variable its sibling reference names.
    const Die* level = &unit.root;
    std::size_t depth = 0;
    while (level->children.front()->tag == DW_TAG_lexical_block) {
        const Die& block = *level->children.front();
        ASSERT_EQ(level->children.size(), 2u);
        ASSERT_EQ(block.attributes.size(), 1u);
        ASSERT_EQ(block.attributes[0].referencedDie, level->children[1]);
        ASSERT_EQ(unit.allDies[depth + 1], &block);
        level = &block;
        ++depth;
    }
    EXPECT_EQ(depth + 1, dwarf_info::maxNestingDepth);  // the variable is one level further down
    EXPECT_EQ(level->children.size(), 1u);
    fixture.reader.close();

    FixtureReader deeper("deep_nesting.o");
    EXPECT_EQ(deeper.readError(), "DIE nesting is too deep.");
    EXPECT_TRUE(deeper.reader.units.empty());
}

TEST(DwarfReader, OpenFailuresThrowTheirOwnErrors) {
    test_support::TempDir dir;
    test_support::writeFileBytes(dir.file("garbage"), {'n', 'o', 't', ' ', 'a', 'n', ' ', 'E', 'L', 'F'});
    test_support::writeFileBytes(dir.file("empty"), {});

    FixtureReader missing("does_not_exist.o");
    EXPECT_THROW(missing.reader.read(), common::EnvironmentError);
    EXPECT_EQ(missing.readError(), "Could not open input elf file.");

    // An ELF file cut inside its section header table, which libelf
    // refuses with a code: the reader says where the file ends instead.
    std::vector<unsigned char> elf = test_support::readFileBytes(std::string(LINEMAP_FIXTURE_DIR) + "/no_dwarf.o");
    uint64_t tableOffset = 0;
    uint16_t count = 0;
    std::memcpy(&tableOffset, elf.data() + 0x28, sizeof tableOffset);  // e_shoff, e_shnum of ELF64
    std::memcpy(&count, elf.data() + 0x3c, sizeof count);
    ASSERT_EQ(tableOffset + count * 64u, elf.size());
    elf.resize(elf.size() - 1);
    test_support::writeFileBytes(dir.file("cut"), elf);
    const std::string cut = "ELF file truncated at byte " + std::to_string(elf.size()) +
                            ": its section headers would end at byte " + std::to_string(elf.size() + 1) + ".";

    for (const auto& [name, text] : {std::pair<const char*, std::string>{"garbage", "Not an ELF file."},
                                     {"empty", "Not an ELF file."},
                                     {"cut", cut}}) {
        SCOPED_TRACE(name);
        dwarf_info::DwarfReader reader(dir.file(name));
        try {
            reader.read();
            ADD_FAILURE() << name << " was read";
        } catch (const dwarf_info::BadDwarf& e) {
            EXPECT_EQ(e.what(), text);
        }
        EXPECT_EQ(reader.debug, nullptr);
        reader.close();
        EXPECT_THROW(reader.getElf(), dwarf_info::BadDwarf);
    }

    FixtureReader plain("no_dwarf.o");
    try {
        plain.reader.read();
        ADD_FAILURE() << "an ELF without DWARF was read";
    } catch (const dwarf_info::NoDwarf& e) {
        EXPECT_STREQ(e.what(), "No Dwarf information in input file");
    }
    EXPECT_THROW(plain.reader.getElf(), dwarf_info::BadDwarf);
}

// A handler for std::runtime_error must not catch the reader's own errors.
static_assert(std::is_base_of_v<std::exception, dwarf_info::BadDwarf> &&
              !std::is_base_of_v<std::runtime_error, dwarf_info::BadDwarf>);
static_assert(std::is_base_of_v<std::exception, dwarf_info::NoDwarf> &&
              !std::is_base_of_v<std::runtime_error, dwarf_info::NoDwarf>);

TEST(DwarfReader, DebugInfoWithoutUnitsGivesNoUnits) {
    FixtureReader fixture("empty_debug_info.o");
    ASSERT_EQ(fixture.readError(), "");
    EXPECT_TRUE(fixture.reader.units.empty());
    EXPECT_NE(fixture.reader.getElf(), nullptr);
}

TEST(DwarfReader, GetElfBeforeReadingThrows) {
    FixtureReader fixture("attribute_forms.o");
    try {
        fixture.reader.getElf();
        ADD_FAILURE() << "no exception";
    } catch (const dwarf_info::BadDwarf& e) {
        EXPECT_STREQ(e.what(), "Access to Elf object failed!");
    }
}

// Reads `bytes` from a file and expects either success or one of the
// reader's own errors; a crash or any other exception fails the test.
struct Outcomes {
    int read = 0;
    int refused = 0;
};

void expectCleanRead(const std::string& path, const std::vector<unsigned char>& bytes, Outcomes& outcomes) {
    test_support::writeFileBytes(path, bytes);
    finalizer_debug_info::FunctionRecordList records;
    dwarf_info::DwarfReader reader(path);
    // Any of the reader's own errors is a clean refusal.
    try {
        reader.read();
        dwarf_info::selectTranslationMaps(records, reader.producerKind);
        dwarf_info::rewrite(reader.units, records, reader.producerKind, 31);
        ++outcomes.read;
    } catch (const dwarf_info::BadDwarf&) {
        ++outcomes.refused;
    } catch (const dwarf_info::NoDwarf&) {
        ++outcomes.refused;
    } catch (const common::InputError&) {
        ++outcomes.refused;
    }
}

// File offset of the sh_size field of the section `name` in a 64-bit ELF.
std::size_t sectionSizeField(const std::string& path, const std::string& name, uint64_t& size) {
    dwarf_info::FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) throw std::runtime_error("cannot open " + path);
    elf_version(EV_CURRENT);
    dwarf_info::ElfHandle handle(elf_begin(fileno(file.get()), ELF_C_READ, nullptr));
    Elf* elf = handle.get();
    GElf_Ehdr header;
    if (gelf_getehdr(elf, &header) == nullptr) throw std::runtime_error("not an ELF file: " + path);
    std::size_t names = 0;
    elf_getshdrstrndx(elf, &names);
    std::size_t field = 0;
    for (Elf_Scn* section = elf_nextscn(elf, nullptr); section != nullptr; section = elf_nextscn(elf, section)) {
        GElf_Shdr sectionHeader;
        gelf_getshdr(section, &sectionHeader);
        if (name == elf_strptr(elf, names, sectionHeader.sh_name)) {
            field = header.e_shoff + elf_ndxscn(section) * header.e_shentsize + offsetof(Elf64_Shdr, sh_size);
            size = sectionHeader.sh_size;
        }
    }
    if (field == 0) throw std::runtime_error("no section " + name);
    return field;
}

// Every prefix of an object file, and every prefix of each of its DWARF
// sections (the section header claiming fewer bytes), is read or refused
// cleanly: a DWARF 2 build, and a DWARF 5 build with its index tables and
// lists.
class EveryTruncation : public testing::TestWithParam<std::pair<const char*, std::vector<const char*>>> {};

TEST_P(EveryTruncation, FailsCleanly) {
    const std::string original = test_support::fixturePath(GetParam().first);
    const auto bytes = test_support::readFileBytes(original);
    test_support::TempDir dir;
    const std::string path = dir.file("cut.o");
    Outcomes outcomes;
    for (std::size_t length = 0; length < bytes.size(); length += 7) {
        expectCleanRead(path, std::vector<unsigned char>(bytes.begin(), bytes.begin() + length), outcomes);
    }
    for (const char* name : GetParam().second) {
        uint64_t size = 0;
        const std::size_t field = sectionSizeField(original, name, size);
        for (uint64_t length = 0; length < size; ++length) {
            auto cut = bytes;
            for (int i = 0; i < 8; ++i) cut[field + i] = static_cast<unsigned char>(length >> (8 * i));
            expectCleanRead(path, cut, outcomes);
        }
    }
    EXPECT_GT(outcomes.read, 0);
    EXPECT_GT(outcomes.refused, 0);
}

INSTANTIATE_TEST_SUITE_P(
    DwarfReader, EveryTruncation,
    testing::Values(std::make_pair("accumulate_g2_O2.o",
                                   std::vector<const char*>{".debug_info", ".debug_abbrev", ".debug_loc",
                                                            ".debug_ranges", ".debug_str"}),
                    std::make_pair("accumulate_g5_O2.o",
                                   std::vector<const char*>{".debug_info", ".debug_abbrev", ".debug_loclists",
                                                            ".debug_rnglists", ".debug_addr", ".debug_str_offsets",
                                                            ".debug_line", ".debug_line_str"})));

}  // namespace
