// The retention report: what it counts in the front end's file and the
// merged one, and which losses it explains from the two inputs. Most cases
// merge retention_locations.s, whose variables fare in every way a location
// can; a case measured against another finalizer file than the merge had
// shows the losses that nothing explains.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/retention_report.h"
#include "finalizer/finalizer_writer.h"
#include "interface/line_mapper.h"
#include "merge/merge_debug_info.h"
#include "support/case_name.h"
#include "support/dwarf_oracles.h"
#include "support/stand_in_merge.h"
#include "support/temp_dir.h"

namespace diagnostics {

void PrintTo(const RetentionLoss& loss, std::ostream* out) {
    *out << "{" << loss.count << ", " << loss.what << ", \"" << loss.reason << "\"";
    if (!loss.note.empty()) *out << ", note \"" << loss.note << "\"";
    *out << "}";
}

}  // namespace diagnostics

namespace {

namespace reasons = diagnostics::retention_reasons;
using diagnostics::RetentionLoss;
using finalizer_debug_info::FinalizerFileWriter;
using finalizer_debug_info::Location;
using finalizer_debug_info::ValueRange;

std::string fixture(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

// A fixture merged with a stand-in finalizer file, and the report on that
// merge (with its mappings) when it succeeded.
struct MeasuredMerge {
    test_support::StandInMerge merged;
    diagnostics::RetentionReport report;
};

MeasuredMerge mergeAndMeasure(const test_support::TempDir& dir, const std::string& name, const std::string& stem) {
    MeasuredMerge run;
    run.merged = test_support::mergeWithStandInFinalizer(LINEMAP_TOOL, dir, fixture(name), stem);
    if (run.merged.ok) {
        run.report = diagnostics::measureRetention(run.merged.input, run.merged.finalizer, run.merged.output,
                                                   line_mapper::registerMapVersion, &run.merged.mappings);
    }
    return run;
}

// Which records a finalizer file for retention_locations.s holds: kern, with
// front-end registers 5 and 7 in its register map or only 7, and helper.
enum Records : unsigned {
    none = 0,
    kern = 1,
    kernRegister5 = 2,
    helper = 4,
    all = kern | kernRegister5 | helper,
};

void writeFinalizer(const std::string& path, unsigned records) {
    FinalizerFileWriter file(3);
    if (records & kern) {
        auto& function = file.function("kern", 0);
        for (uint32_t position = 0; position <= 0x40; position += 0x10) function.index(position, 2 * position);
        function.variable("V7", std::vector<ValueRange>{{0, 0x40, Location::reg(41)}});
        if (records & kernRegister5) function.variable("V5", std::vector<ValueRange>{{0, 0x40, Location::reg(40)}});
    }
    if (records & helper) {
        auto& function = file.function("helper", 0x100);
        for (uint32_t position = 0; position <= 0x20; position += 0x10) function.index(position, 2 * position);
    }
    file.writeTo(path);
}

// Merges `input` with the directory's kernel.dbg into its out.dbgelf, and
// measures that merge with the same finalizer file.
diagnostics::RetentionReport mergeAndMeasure(const test_support::TempDir& dir, const std::string& input) {
    const std::string finalizer = dir.file("kernel.dbg");
    const std::string output = dir.file("out.dbgelf");
    common::LineMappingList mappings;
    std::string error;
    if (!merge::mergeDebugInfo(input.c_str(), finalizer.c_str(), output.c_str(), line_mapper::registerMapVersion,
                               mappings, nullptr, nullptr, &error)) {
        ADD_FAILURE() << "the merge failed: " << error;
        return {};
    }
    return diagnostics::measureRetention(input, finalizer, output, line_mapper::registerMapVersion, &mappings);
}

struct Count {
    std::string what;
    uint64_t input = 0;
    uint64_t output = 0;
};

struct Case {
    const char* name;
    unsigned mergedWith;  // the records of the merge's finalizer file
    unsigned measuredWith;
    std::vector<Count> counts;
    std::vector<RetentionLoss> losses;
};

// "constant" is a constant value everywhere; "gone" is relative to the frame
// base over [0, 0x20) and a constant value over [0x20, 0x40), "moved" in
// register 5 over [0, 0x20) and a constant value over [0x20, 0x40): a
// constant value needs no register, so these three keep a location with
// every finalizer record of kern.
// What a list is lost with when one of its descriptions could be placed.
const std::string placeableNotKept = "a description the finalizer's records place is not kept";

const Case cases[] = {
    {"records for everything: what no register holds is lost",
     all,
     all,
     // "held" in register 5, "moved" over all of its code, and the constants
     {{"variables with a location", 7, 4}, {"parameters with a location", 1, 1}, {"line rows", 5, 5}, {"flags", 1, 1}},
     {{1, "variables", reasons::frontEndAddress},
      {1, "variables", reasons::noRegisterEntry},
      {1, "variables", reasons::frameBase}}},
    {"register 5 missing from kern's register map",
     kern | helper,
     kern | helper,
     {{"variables with a location", 7, 3}, {"parameters with a location", 1, 1}},
     {{1, "variables", reasons::frontEndAddress},
      {2, "variables", reasons::noRegisterEntry},
      {1, "variables", reasons::frameBase}}},
    {"no record of helper: its rows go",
     kern | kernRegister5,
     kern | kernRegister5,
     {{"line rows", 5, 3}, {"line mappings", 5, 3}, {"source files", 1, 1}},
     {{1, "variables", reasons::frontEndAddress},
      {1, "variables", reasons::noRegisterEntry},
      {1, "variables", reasons::frameBase},
      {2, "line rows", reasons::outsideMatchedFunctions}}},
    {"no record at all: no row is kept, and the unit's file goes with them",
     none,
     none,
     {{"line rows", 5, 0}, {"source files", 1, 0}},
     // The functions are not this kernel's code, and their variables go
     // with them; the program-scope one stays.
     {{1, "variables", reasons::frontEndAddress},
      {5, "line rows", reasons::outsideMatchedFunctions},
      {1, "source files", reasons::noLineRowKept}}},
    // The finalizer file measured against places register 5; the merge did
    // not have it, so what it explains is lost for no reason.
    {"losses the finalizer file does not explain",
     kern | helper,
     all,
     {{"variables with a location", 7, 3}, {"line rows", 5, 5}},
     {{1, "variables", reasons::frontEndAddress},
      {1, "variables", reasons::noRegisterEntry},
      {1, "variables", reasons::frameBase},
      {1, "variables", "", placeableNotKept}}},  // "held", in register 5
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class RetentionOfLocations : public testing::TestWithParam<Case> {};

TEST_P(RetentionOfLocations, CountsBothFilesAndExplainsWhatTheInputsExplain) {
    const Case& c = GetParam();
    test_support::TempDir dir;
    const std::string input = fixture("retention_locations.o");
    writeFinalizer(dir.file("merged.dbg"), c.mergedWith);
    writeFinalizer(dir.file("measured.dbg"), c.measuredWith);
    common::LineMappingList mappings;
    std::string error;
    ASSERT_TRUE(merge::mergeDebugInfo(input.c_str(), dir.file("merged.dbg").c_str(), dir.file("out.dbgelf").c_str(),
                                      line_mapper::registerMapVersion, mappings, nullptr, nullptr, &error))
        << error;

    const diagnostics::RetentionReport report = diagnostics::measureRetention(
        input, dir.file("measured.dbg"), dir.file("out.dbgelf"), line_mapper::registerMapVersion, &mappings);
    const std::string text = diagnostics::formatRetentionReport(report);
    EXPECT_TRUE(report.unreadable.empty()) << text;
    for (const Count& count : c.counts) {
        const diagnostics::RetentionCount* row = report.count(count.what);
        ASSERT_NE(row, nullptr) << count.what << "\n" << text;
        EXPECT_EQ(row->input, count.input) << count.what << "\n" << text;
        EXPECT_EQ(row->output, count.output) << count.what << "\n" << text;
    }
    EXPECT_EQ(report.losses, c.losses) << text;
}

INSTANTIATE_TEST_SUITE_P(Fixture, RetentionOfLocations, testing::ValuesIn(cases));

// Real compiler output: at -O0 clang keeps every local in the frame.
TEST(RetentionReport, ExplainsTheFrameLocalsOfAnUnoptimisedClangKernel) {
    test_support::TempDir dir;
    const MeasuredMerge run = mergeAndMeasure(dir, "accumulate_g2_O0.o", "accumulate");
    ASSERT_TRUE(run.merged.ok) << run.merged.error;
    const diagnostics::RetentionReport& report = run.report;
    const std::vector<RetentionLoss> expected = {
        {1, "variables", reasons::frontEndAddress},  // the program-scope constant
        {3, "variables", reasons::frameBase},
        {6, "parameters", reasons::frameBase},
        {2, "frame bases", reasons::frameBaseLeftOut},
    };
    EXPECT_EQ(report.losses, expected) << diagnostics::formatRetentionReport(report);
}

// What the writer leaves out of every merged file is counted and named:
// frame bases, and the values of a call's parameters, which clang writes
// from DWARF 4 on.
TEST(RetentionReport, NamesTheAttributesTheWriterLeavesOut) {
    for (const char* build : {"saxpy_g4_O2.o", "saxpy_g5_O2.o"}) {
        SCOPED_TRACE(build);
        test_support::TempDir dir;
        const test_support::StandInMerge merged =
            test_support::mergeWithStandInFinalizer(LINEMAP_TOOL, dir, fixture(build), "saxpy");
        ASSERT_TRUE(merged.ok) << merged.error;
        const diagnostics::RetentionReport report = diagnostics::measureRetention(
            merged.input, merged.finalizer, merged.output, line_mapper::registerMapVersion, &merged.mappings);
        const diagnostics::RetentionCount* frames = report.count("frame bases");
        const diagnostics::RetentionCount* values = report.count("call-site values");
        ASSERT_NE(frames, nullptr);
        ASSERT_NE(values, nullptr);
        EXPECT_GT(frames->input, 0u);
        EXPECT_GT(values->input, 0u);
        EXPECT_EQ(frames->output, 0u);
        EXPECT_EQ(values->output, 0u);
        const std::vector<RetentionLoss> leftOut = {
            {frames->input, "frame bases", reasons::frameBaseLeftOut},
            {values->input, "call-site values", reasons::callValueLeftOut},
        };
        for (const RetentionLoss& loss : leftOut)
            EXPECT_NE(std::find(report.losses.begin(), report.losses.end(), loss), report.losses.end())
                << diagnostics::formatRetentionReport(report);
        EXPECT_TRUE(report.unexplainedLosses().empty()) << diagnostics::formatRetentionReport(report);
    }
}

// What the writer cannot say in DWARF 2 of later_forms.s is counted in both
// files and each loss named: expressions that name a register, the frame
// base or an address (a call's target, an upper bound, a string length),
// lists of attributes that hold no location (a string length, a scope), and
// a type unit's signature. The expressions it copies are counted as kept.
TEST(RetentionReport, NamesEachValueWithoutADwarf2Form) {
    test_support::TempDir dir;
    const MeasuredMerge run = mergeAndMeasure(dir, "later_forms.o", "later_forms");
    ASSERT_TRUE(run.merged.ok) << run.merged.error;
    const diagnostics::RetentionReport& report = run.report;
    const std::string text = diagnostics::formatRetentionReport(report);
    const std::vector<RetentionLoss> expected = {
        {1, "frame bases", reasons::frameBaseLeftOut},
        {1, "call-site values", reasons::callValueLeftOut},
        {3, "other expressions and lists", reasons::otherExpressionLeftOut},
        {2, "other expressions and lists", reasons::otherListLeftOut},
        {1, "type signatures", reasons::typeSignatureLeftOut},
    };
    EXPECT_EQ(report.losses, expected) << text;
    const diagnostics::RetentionCount* expressions = report.count("other expressions and lists");
    ASSERT_NE(expressions, nullptr);
    // Two byte sizes, a member's offset, a vtable slot, a lower bound and a
    // data location stay.
    EXPECT_EQ(expressions->input, 11u) << text;
    EXPECT_EQ(expressions->output, 6u) << text;
}

// A list is judged by each of its descriptions over its own code: what its
// operations name and where the finalizer keeps its register.
TEST(RetentionReport, ExplainsListsByEachDescription) {
    test_support::TempDir dir;
    const std::string input = fixture("retention_reasons.o");
    FinalizerFileWriter file(3);
    auto& function = file.function("kern", 0);
    for (uint32_t position = 0; position <= 0x40; position += 0x10) function.index(position, 2 * position);
    function.variable("V5", std::vector<ValueRange>{{0, 0x20, Location::reg(40)}});
    file.writeTo(dir.file("kernel.dbg"));
    const diagnostics::RetentionReport report = mergeAndMeasure(dir, input);
    const std::vector<RetentionLoss> expected = {
        {1, "variables", reasons::namesInputDie(0xa8)},  // DW_OP_convert
        {1, "variables", reasons::noRegisterEntryWhereHeld},
        {1, "variables", reasons::entryValueNotHeld},
    };
    EXPECT_EQ(report.losses, expected) << diagnostics::formatRetentionReport(report);
    const diagnostics::RetentionCount* located = report.count("variables with a location");
    ASSERT_NE(located, nullptr);
    EXPECT_EQ(located->output, 1u);  // "kept"
    // What was dropped leaves nothing behind that names an input DIE; under
    // CI a missing llvm-dwarfdump complains here.
    if (test_support::readersRequired() || test_support::haveCommand("llvm-dwarfdump-14")) {
        EXPECT_EQ(test_support::llvmVerifyComplains(dir.file("out.dbgelf")), "");
    }
}

// Three functions, each named in a way the finalizer's name is found only by
// following the matcher's whole rule: linked has DW_AT_linkage_name and no
// DW_AT_name; declared's own DW_AT_name is not the finalizer's name, the
// DW_AT_MIPS_linkage_name of the declaration it completes is; chained is
// named by the last of ten declarations, each completing the next.
const char* const namedThreeWays = R"asm(
	.text
linked:
	.skip	16, 0x90		# nop
declared:
	.skip	16, 0x90		# nop
chained:
	.skip	16, 0x90		# nop
.Lend:

	.section	.debug_abbrev,"",@progbits
	.uleb128 1, 0x11, 1		# DW_TAG_compile_unit, has children
	.uleb128 0x25, 0x08		# DW_AT_producer, DW_FORM_string
	.uleb128 0x03, 0x08		# DW_AT_name, DW_FORM_string
	.uleb128 0x11, 0x01, 0x12, 0x01	# DW_AT_low_pc, DW_AT_high_pc, DW_FORM_addr
	.uleb128 0, 0
	.uleb128 2, 0x2e, 0		# DW_TAG_subprogram: linkage name, code
	.uleb128 0x6e, 0x08		# DW_AT_linkage_name, DW_FORM_string
	.uleb128 0x11, 0x01, 0x12, 0x01
	.uleb128 0, 0
	.uleb128 3, 0x2e, 0		# DW_TAG_subprogram: declaration
	.uleb128 0x03, 0x08		# DW_AT_name
	.uleb128 0x2007, 0x08		# DW_AT_MIPS_linkage_name, DW_FORM_string
	.uleb128 0x3c, 0x0c		# DW_AT_declaration, DW_FORM_flag
	.uleb128 0, 0
	.uleb128 4, 0x2e, 0		# DW_TAG_subprogram: own name, specification, code
	.uleb128 0x03, 0x08
	.uleb128 0x47, 0x13		# DW_AT_specification, DW_FORM_ref4
	.uleb128 0x11, 0x01, 0x12, 0x01
	.uleb128 0, 0
	.uleb128 5, 0x2e, 0		# DW_TAG_subprogram: declaration completing another
	.uleb128 0x47, 0x13
	.uleb128 0x3c, 0x0c
	.uleb128 0, 0
	.uleb128 6, 0x2e, 0		# DW_TAG_subprogram: named declaration
	.uleb128 0x03, 0x08
	.uleb128 0x3c, 0x0c
	.uleb128 0, 0
	.uleb128 7, 0x2e, 0		# DW_TAG_subprogram: specification, code
	.uleb128 0x47, 0x13
	.uleb128 0x11, 0x01, 0x12, 0x01
	.uleb128 0, 0
	.byte	0

	.section	.debug_info,"",@progbits
.Lunit:
	.long	.Lunit_end - .Lunit_start
.Lunit_start:
	.short	2			# DWARF version
	.long	.debug_abbrev
	.byte	8			# address size
	.uleb128 1
	.asciz	"clang version 14.0.6 (hand-written)"
	.asciz	"names.cl"
	.quad	linked
	.quad	.Lend
	.uleb128 2
	.asciz	"_Z6linkedv"
	.quad	linked
	.quad	declared
.Ldeclaration:
	.uleb128 3
	.asciz	"declared"
	.asciz	"_Z8declaredv"
	.byte	1
	.uleb128 4
	.asciz	"local"
	.long	.Ldeclaration - .Lunit
	.quad	declared
	.quad	chained
	.irp	hop, 1, 2, 3, 4, 5, 6, 7, 8, 9
.Lhop\hop:
	.uleb128 5
	.long	.Lhop\hop + 6 - .Lunit	# the next declaration, 6 bytes on
	.byte	1
	.endr
.Lhop10:
	.uleb128 6
	.asciz	"chained"
	.byte	1
	.uleb128 7
	.long	.Lhop1 - .Lunit
	.quad	chained
	.quad	.Lend
	.byte	0
.Lunit_end:
)asm";

struct NamingCase {
    const char* what;
    std::vector<std::pair<std::string, uint32_t>> records;  // name, base offset
    uint64_t kept;                                          // subprograms with code the merge keeps
};

void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.what; }

class SubprogramNaming : public testing::TestWithParam<NamingCase> {};

// The report tells the kernel's code by the records the merge's own matcher
// finds: what it counts as not this kernel's code is exactly what the merge
// left out, and nothing it kept is counted lost.
TEST_P(SubprogramNaming, TheReportFindsTheRecordsTheMergeFinds) {
    const NamingCase& c = GetParam();
    test_support::TempDir dir;
    {
        std::ofstream source(dir.file("names.s"));
        source << namedThreeWays;
    }
    const std::string input = dir.file("names.o");
    const test_support::CommandResult assembled = test_support::runCommand(
        std::string(LINEMAP_CLANG) + " -target x86_64-linux-gnu -c '" + dir.file("names.s") + "' -o '" + input + "'");
    ASSERT_EQ(assembled.status, 0) << assembled.output;

    FinalizerFileWriter file(3);
    for (const auto& [record, baseOffset] : c.records) {
        auto& function = file.function(record, baseOffset);
        for (uint32_t position = 0; position <= 0x10; position += 0x8) function.index(position, position);
    }
    file.writeTo(dir.file("kernel.dbg"));
    const diagnostics::RetentionReport report = mergeAndMeasure(dir, input);
    EXPECT_TRUE(report.unreadable.empty()) << diagnostics::formatRetentionReport(report);
    const diagnostics::RetentionCount* withCode = report.count("subprograms with code");
    ASSERT_NE(withCode, nullptr);
    EXPECT_EQ(withCode->input, 3u);
    EXPECT_EQ(withCode->output, c.kept);
    // Every subprogram DIE the merged file lacks was left out as not this
    // kernel's code; none is a loss.
    for (const RetentionLoss& loss : report.losses) {
        EXPECT_NE(loss.what, "subprograms") << diagnostics::formatRetentionReport(report);
        EXPECT_NE(loss.what, "DW_TAG_subprogram DIEs") << diagnostics::formatRetentionReport(report);
    }
    const diagnostics::RetentionCount* subprograms = report.count("DW_TAG_subprogram");
    ASSERT_NE(subprograms, nullptr);
    uint64_t leftOut = 0;
    for (const RetentionLoss& left : report.leftOut) {
        EXPECT_EQ(left.reason, reasons::notThisKernelsCode);
        if (left.what == "DW_TAG_subprogram DIEs") leftOut = left.count;
    }
    EXPECT_EQ(leftOut, subprograms->input - subprograms->output) << diagnostics::formatRetentionReport(report);
    EXPECT_EQ(leftOut == 0, c.kept == 3) << diagnostics::formatRetentionReport(report);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SubprogramNaming,
    testing::Values(NamingCase{"records by the names the matcher reads",
                               {{"_Z6linkedv", 0x000}, {"_Z8declaredv", 0x100}, {"chained", 0x200}},
                               3},
                    NamingCase{"records by the names it does not read: a symbol, a definition's own name",
                               {{"linked", 0x000}, {"local", 0x100}},
                               0},
                    NamingCase{"a record only at the end of the long chain", {{"chained", 0x200}}, 1}),
    test_support::nameByWhat);

TEST(RetentionReport, SaysWhatItCouldNotRead) {
    test_support::TempDir dir;
    const std::string input = fixture("retention_locations.o");
    writeFinalizer(dir.file("kernel.dbg"), all);
    common::LineMappingList mappings;
    ASSERT_TRUE(merge::mergeDebugInfo(input.c_str(), dir.file("kernel.dbg").c_str(), dir.file("out.dbgelf").c_str(),
                                      line_mapper::registerMapVersion, mappings, nullptr, nullptr));

    // Without the merged file nothing is counted.
    diagnostics::RetentionReport report = diagnostics::measureRetention(input, dir.file("kernel.dbg"),
                                                                        dir.file("missing"),
                                                                        line_mapper::registerMapVersion);
    EXPECT_EQ(report.unreadable, std::vector<std::string>{"merged ELF file: Could not open input elf file."});
    EXPECT_TRUE(report.counts.empty());
    EXPECT_EQ(diagnostics::formatRetentionReport(report),
              "not read: merged ELF file: Could not open input elf file.\n");

    // Without the finalizer file everything is counted and nothing explained.
    report = diagnostics::measureRetention(input, dir.file("missing"), dir.file("out.dbgelf"),
                                           line_mapper::registerMapVersion);
    EXPECT_EQ(report.unreadable,
              std::vector<std::string>{"finalizer file: Failed to open finalizer debug info file."});
    const std::vector<RetentionLoss> unexplained = {{3, "variables", ""}};
    EXPECT_EQ(report.losses, unexplained);
}

TEST(RetentionReport, PrintsATableAndOneLinePerLoss) {
    diagnostics::RetentionReport report;
    report.counts = {{"DIEs", 0, 12, 12}, {"DW_TAG_variable", 1, 3, 3}, {"line rows", 0, 40, 1}};
    EXPECT_EQ(diagnostics::formatRetentionReport(report),
              "retention              input   output\n"
              "  DIEs                    12       12\n"
              "    DW_TAG_variable        3        3\n"
              "  line rows               40        1\n"
              "lost: nothing\n");

    report.losses = {{39, "line rows", reasons::outsideMatchedFunctions},
                     {1, "flags", ""},
                     {2, "parameters", "", "the merge did this"}};
    const std::string text = diagnostics::formatRetentionReport(report);
    EXPECT_NE(text.find("lost\n"
                        "  39 line rows: outside every matched function\n"
                        "  1 flag: no reason found\n"
                        "  2 parameters: no reason found (the merge did this)\n"),
              std::string::npos)
        << text;
}

}  // namespace
