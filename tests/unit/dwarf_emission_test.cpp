// The DIE trees that the writer emits, read back with our own reader.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <algorithm>
#include <map>

#include "dwarf_output/dwarf_writer.h"
#include "merge/merge_debug_info.h"
#include "support/case_name.h"
#include "support/dwarf_fixture.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::CompilationUnit;
using dwarf_info::Die;

// What the writer drops: sibling links, list pointers and expression
// locations it does not re-encode, the frame base, and line-table pointers
// of units whose table was not kept.
bool survives(const Die& die, const Attribute& a) {
    if (a.code == DW_AT_sibling) return false;
    const bool locationClass = a.formClass == dwarf_info::classBlock || a.formClass == dwarf_info::classExprloc ||
                               a.formClass == dwarf_info::classLoclistptr;
    // A rewritten location is written whatever its input form, when
    // anything of it is left; a segment only where it holds everywhere.
    if (locationClass && (a.code == DW_AT_location || a.code == DW_AT_segment)) {
        const dwarf_info::LocationList& list = a.code == DW_AT_location ? a.locationList() : a.segmentLocationList();
        const bool everywhere = list.size() == 1 && list[0].lowPc == 0 && list[0].highPc == 0;
        const bool anyRange = std::any_of(list.begin(), list.end(),
                                          [](const dwarf_info::LocationListEntry& e) { return e.highPc > e.lowPc; });
        return everywhere || (a.code == DW_AT_location && anyRange);
    }
    if (a.code == DW_AT_ranges) return !a.ranges().empty();
    // The frame base, a front-end register, is left out in every form.
    if (a.code == DW_AT_frame_base) return false;
    if (a.form == DW_FORM_exprloc) return false;
    if (a.code == DW_AT_stmt_list) return die.lineTable != nullptr && !die.lineTable->rows.empty();
    return true;
}

std::map<const Die*, std::size_t> positions(const CompilationUnit& unit) {
    std::map<const Die*, std::size_t> index;
    for (std::size_t i = 0; i < unit.allDies.size(); ++i) index[unit.allDies[i]] = i;
    return index;
}

void expectSameTree(const CompilationUnit& in, const CompilationUnit& out) {
    ASSERT_EQ(in.allDies.size(), out.allDies.size());
    auto inIndex = positions(in);
    auto outIndex = positions(out);
    for (std::size_t i = 0; i < in.allDies.size(); ++i) {
        const Die& a = *in.allDies[i];
        const Die& b = *out.allDies[i];
        SCOPED_TRACE("DIE " + std::to_string(i));
        EXPECT_EQ(a.tag, b.tag);
        EXPECT_EQ(a.parent ? inIndex.at(a.parent) : SIZE_MAX, b.parent ? outIndex.at(b.parent) : SIZE_MAX);
        std::vector<uint16_t> expected;
        std::vector<const Attribute*> expectedAttributes;
        for (const Attribute& attribute : a.attributes) {
            if (!survives(a, attribute)) continue;
            expected.push_back(attribute.code);
            expectedAttributes.push_back(&attribute);
        }
        std::vector<uint16_t> actual;
        // The writer adds sibling links of its own and lays attributes out
        // in code order.
        for (const Attribute& attribute : b.attributes)
            if (attribute.code != DW_AT_sibling) actual.push_back(attribute.code);
        std::sort(expected.begin(), expected.end());
        std::sort(actual.begin(), actual.end());
        EXPECT_EQ(actual, expected);
        for (const Attribute* expectedAttribute : expectedAttributes) {
            const Attribute& x = *expectedAttribute;
            const Attribute* found = b.findAttribute(x.code);
            if (found == nullptr) continue;
            const Attribute& y = *found;
            if (x.referencedDie != nullptr) {
                ASSERT_NE(y.referencedDie, nullptr);
                EXPECT_EQ(inIndex.at(x.referencedDie), outIndex.at(y.referencedDie));
            }
            if (x.formClass == dwarf_info::classString) {
                EXPECT_EQ(a.text(x), b.text(y));
            }
        }
    }
}

class EmittedTree : public testing::TestWithParam<const char*> {};

TEST_P(EmittedTree, MatchesTheInputTree) {
    test_support::TempDir dir;
    common::LineMappingList mappings;
    common::FileTable files;
    // A finalizer file with no functions: every address stays as it is, and
    // the tree is what the kernel keeps of every unit without its code.
    const unsigned char noFunctions[] = {0x10, 0xD0, 0xAD, 0xDE, 0, 0};
    test_support::writeFileBytes(dir.file("empty.dbg"), {std::begin(noFunctions), std::end(noFunctions)});
    std::string error;
    ASSERT_TRUE(merge::mergeDebugInfo(test_support::fixturePath(GetParam()).c_str(),
                                                     dir.file("empty.dbg").c_str(), dir.file("out.elf").c_str(),
                                                     31, mappings, nullptr, &files, &error))
        << error;

    test_support::FixtureReader input(GetParam());
    ASSERT_EQ(input.mergedModelError(), "");
    // Read as the input was, so that references resolve alike.
    test_support::FixtureReader output(dir.file("out.elf"), test_support::absolutePath);
    ASSERT_EQ(output.readError(), "");
    ASSERT_EQ(input.reader.units.size(), output.reader.units.size());
    for (std::size_t u = 0; u < output.reader.units.size(); ++u) {
        expectSameTree(*input.reader.units[u], *output.reader.units[u]);
        // The producer string goes through the producer's own attribute.
        EXPECT_EQ(input.reader.units[u]->root.attributeString(DW_AT_producer),
                  output.reader.units[u]->root.attributeString(DW_AT_producer));
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EmittedTree,
                         testing::Values("accumulate_g2_O0.o", "accumulate_g2_O2.o", "accumulate_g4_O0.o",
                                         "struct_member_g2_O0.o", "saxpy_g2_O2.o", "locations_ranges.o"),
                         test_support::fileCaseName);

}  // namespace
