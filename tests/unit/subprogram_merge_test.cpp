// Whole merges that show how subprograms meet their finalizer records: a
// clang -O2 copy of an inlined helper is matched through its abstract
// instance, a function without a record keeps no front-end address, and the
// frames go to the functions the rewrite matched. Readers that nobody here
// wrote judge the merged files.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <dwarf.h>

#include "finalizer/finalizer_reader.h"
#include "finalizer/finalizer_writer.h"
#include "interface/line_mapper.h"
#include "merge/merge_debug_info.h"
#include "support/dwarf_fixture.h"
#include "support/dwarf_oracles.h"
#include "support/temp_dir.h"

namespace {

using finalizer_debug_info::FinalizerFileWriter;
using finalizer_debug_info::FunctionRecordList;
using test_support::fixturePath;
using test_support::runCommand;

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string hex(uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// The function llvm-symbolizer names for a code address of the merged file,
// the outermost one when the address is in inlined code.
std::string functionAt(const std::string& elf, uint64_t address) {
    const test_support::CommandResult result =
        runCommand("(llvm-symbolizer-14 --obj=" + quoted(elf) + " " + hex(address) + " 2>/dev/null)");
    // Frames are "function\nfile:line:column\n", innermost first, then a
    // blank line.
    std::istringstream lines(result.output);
    std::string line;
    std::string function;
    for (int n = 0; std::getline(lines, line) && !line.empty(); ++n) {
        if (n % 2 == 0) function = line;
    }
    return function;
}

// What llvm-dwarfdump --verify says about overlapping address ranges; other
// complaints (call sites of optimised code) are not what these tests are
// about.
std::string overlaps(const std::string& elf) {
    const std::string output = runCommand("llvm-dwarfdump-14 --verify " + quoted(elf)).output;
    return output.find("overlapping") != std::string::npos ? output : "";
}

// The DIE named `name` and everything below it, as llvm-dwarfdump prints it.
std::string dieTree(const std::string& elf, const std::string& name) {
    return runCommand("(llvm-dwarfdump-14 --debug-info -c --name=" + name + " " + quoted(elf) + " 2>/dev/null)").output;
}

struct Merged {
    common::LineMappingList mappings;
    bool ok = false;
    std::string error;
};

Merged merge(const std::string& elf, const std::string& finalizer, const std::string& output) {
    Merged merged;
    common::FileTable files;
    merged.ok = merge::mergeDebugInfo(elf.c_str(), finalizer.c_str(), output.c_str(), line_mapper::registerMapVersion,
                                      merged.mappings, nullptr, &files, &merged.error);
    return merged;
}

// The copy of luminance that clang -O2 keeps beside its inlined calls: the
// subprogram with code that names itself through DW_AT_abstract_origin.
const dwarf_info::Die* outOfLineCopy(const dwarf_info::CompilationUnit& unit) {
    for (const dwarf_info::Die* die : unit.allDies) {
        if (die->tag == DW_TAG_subprogram && die->findAttribute(DW_AT_abstract_origin) != nullptr &&
            die->findAttribute(DW_AT_low_pc) != nullptr)
            return die;
    }
    return nullptr;
}

const finalizer_debug_info::FunctionRecord& recordNamed(const FunctionRecordList& records, const std::string& name) {
    for (const auto& record : records) {
        if (record.name == name) return record;
    }
    throw std::logic_error("no record " + name);
}

class OutOfLineCopy : public testing::TestWithParam<const char*> {};

TEST_P(OutOfLineCopy, IsMatchedWithItsRowsAndNativeBounds) {
    const std::string object = fixturePath(GetParam());
    test_support::TempDir dir;
    const std::string finalizer = dir.file("kernel.dbg");
    ASSERT_EQ(runCommand(std::string(LINEMAP_TOOL) + " fake-finalizer " + quoted(object) + " -o " + quoted(finalizer))
                  .status,
              0);

    // The front end's copy, as read.
    uint64_t frontEndLow = 0;
    std::size_t copyRows = 0;
    {
        test_support::FixtureReader input(GetParam());
        input.reader.read();
        const dwarf_info::Die* copy = outOfLineCopy(*input.reader.units.at(0));
        ASSERT_NE(copy, nullptr);
        frontEndLow = copy->findAttribute(DW_AT_low_pc)->address;
        const uint64_t frontEndHigh = copy->findAttribute(DW_AT_high_pc)->address;
        for (const auto& row : input.reader.units.at(0)->preReadLines->table.rows) {
            if (row.address >= frontEndLow && row.address < frontEndHigh) ++copyRows;
        }
        ASSERT_GT(copyRows, 0u);
    }

    // Rewritten: the copy has the record's native bounds and keeps its rows.
    test_support::FixtureReader fixture(GetParam());
    finalizer_debug_info::readFinalizerDebugInfo(finalizer, fixture.records, line_mapper::registerMapVersion);
    ASSERT_EQ(fixture.readError(), "");
    const auto& luminance = recordNamed(fixture.records, "luminance");
    const dwarf_info::CompilationUnit& unit = *fixture.reader.units.at(0);
    const dwarf_info::Die* copy = outOfLineCopy(unit);
    ASSERT_NE(copy, nullptr);
    const uint64_t nativeLow = copy->findAttribute(DW_AT_low_pc)->address;
    const uint64_t nativeHigh = copy->findAttribute(DW_AT_high_pc)->address;
    EXPECT_EQ(nativeLow, luminance.baseOffset + static_cast<uint64_t>(luminance.smallestValue()));
    EXPECT_EQ(nativeHigh, luminance.baseOffset + static_cast<uint64_t>(luminance.largestValue()));
    std::size_t nativeRows = 0;
    for (const auto& row : unit.root.lineTable->rows) {
        if (!row.endSequence && row.address >= nativeLow && row.address < nativeHigh) ++nativeRows;
    }
    EXPECT_EQ(nativeRows, copyRows);
    ASSERT_EQ(unit.matchedSubprograms.size(), 3u);  // two kernels and the copy, never the abstract instance
    for (const auto& match : unit.matchedSubprograms) EXPECT_EQ(match.die->findAttribute(DW_AT_inline), nullptr);

    // Merged: no two functions claim the same code, and a reader names the
    // right function on both sides of where the copy used to lie.
    const std::string output = dir.file("kernel.dbgelf");
    const Merged merged = merge(object, finalizer, output);
    ASSERT_TRUE(merged.ok) << merged.error;
    EXPECT_EQ(overlaps(output), "");
    const auto& toGrey = recordNamed(fixture.records, "to_grey");
    ASSERT_LT(frontEndLow + 0x10, toGrey.baseOffset + static_cast<uint64_t>(toGrey.largestValue()));
    EXPECT_EQ(functionAt(output, frontEndLow + 0x10), "to_grey");
    EXPECT_EQ(functionAt(output, nativeLow + 0x10), "luminance");
}

INSTANTIATE_TEST_SUITE_P(Dwarf2And4, OutOfLineCopy,
                         testing::Values("out_of_line_copy_g2_O2.o", "out_of_line_copy_g4_O2.o"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("dwarf2") : std::string("dwarf4");
                         });

// k.a@1 is matched through the finalizer's spelling k_a_1 and placed at 0,
// where plain and gone lie in the front end; plain's record has no index
// map, so clang code cannot be translated through it; gone has no record.
// Neither is the kernel's code, yet their front-end code still claims its
// line rows.
TEST(SubprogramTies, FramesAndAddressesFollowTheMatches) {
    test_support::TempDir dir;
    FinalizerFileWriter file(3);
    file.function("k_a_1", 0).index(0, 0).index(8, 0x10).index(0x10, 0x20);
    file.function("plain", 0x100).offset(0, 0).offset(0x10, 0x20);
    const std::string finalizer = dir.file("kernel.dbg");
    file.writeTo(finalizer);
    const std::string output = dir.file("kernel.dbgelf");
    const Merged merged = merge(fixturePath("subprogram_ties.o"), finalizer, output);
    ASSERT_TRUE(merged.ok) << merged.error;

    // One CIE, named by its record, for the one function with native code.
    const std::string frames =
        runCommand("(llvm-dwarfdump-14 --debug-frame " + quoted(output) + " 2>/dev/null)").output;
    std::vector<std::string> augmentations;
    for (std::size_t at = frames.find("Augmentation:"); at != std::string::npos;
         at = frames.find("Augmentation:", at + 1)) {
        const std::size_t open = frames.find('"', at);
        augmentations.push_back(frames.substr(open + 1, frames.find('"', open + 1) - open - 1));
    }
    EXPECT_EQ(augmentations, std::vector<std::string>{"k_a_1"});

    // The functions without a record are not this kernel's code, nor is the
    // abstract function that only gone inlines: the merged file leaves them
    // out, and their rows go with them.
    for (const char* unmatched : {"plain", "gone", "step"}) {
        const std::string tree = dieTree(output, unmatched);
        EXPECT_EQ(tree.find("DW_TAG_"), std::string::npos) << unmatched << ":\n" << tree;
    }
    EXPECT_NE(dieTree(output, "k.a@1").find("DW_TAG_subprogram"), std::string::npos);

    EXPECT_EQ(test_support::independentReadersComplain(output), "");
    for (uint64_t address : {0x0, 0x18, 0x1c}) EXPECT_EQ(functionAt(output, address), "k.a@1") << hex(address);
    // k.a@1's two rows (its end of sequence maps nothing); plain's first row,
    // where k.a@1 ends, is plain's and goes with it.
    ASSERT_EQ(merged.mappings.size(), 2u);
    EXPECT_EQ(merged.mappings[0].line, 1u);
    EXPECT_EQ(merged.mappings[1].line, 2u);
    EXPECT_EQ(merged.mappings[1].offset, 0x10u);
}

}  // namespace
