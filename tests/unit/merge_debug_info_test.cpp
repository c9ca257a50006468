// The merge of one kernel, end to end, on clang-compiled kernels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "finalizer/finalizer_writer.h"
#include "merge/merge_debug_info.h"
#include "support/case_name.h"
#include "support/dwarf_oracles.h"
#include "support/merged_dwarf.h"
#include "support/required_reader.h"
#include "support/stand_in_merge.h"
#include "support/temp_dir.h"

namespace {

using finalizer_debug_info::FinalizerFileWriter;
using finalizer_debug_info::Location;

std::string fixture(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

// Native code that keeps every front-end position of a function at twice its
// offset; enough positions to cover the fixture's functions.
void addIdentityFunction(FinalizerFileWriter& file, const std::string& name, uint32_t base) {
    auto& function = file.function(name, base);
    for (uint32_t position = 0; position <= 0x200; position += 4) {
        function.offset(position, 2 * position).index(position, 2 * position);
    }
    function.variable("V5", std::vector<finalizer_debug_info::ValueRange>{{0, 0x40, Location::reg(12)},
                                                                  {0x48, 0x80, Location::memory(0x40)}});
    // The frame pointer holds from 0x10 to the end of the native code (the
    // largest value, 0x400), so the FDE covers the whole function.
    function.framePointer({{0x10, 0x400, Location::reg(1)}});
    function.save(base + 0x20, {finalizer_debug_info::Save::inReg(64, 4, 5)});
    function.save(base + 0x40, {});
}

struct MergeRun {
    bool ok = false;
    std::string error;
    common::LineMappingList mappings;
    common::ByteArray merged;
    common::FileTable files;
};

MergeRun merge(const test_support::TempDir& dir, const std::string& elf, const FinalizerFileWriter& finalizer) {
    finalizer.writeTo(dir.file("kernel.dbg"));
    MergeRun run;
    run.ok = merge::mergeDebugInfo(elf.c_str(), dir.file("kernel.dbg").c_str(),
                                                  dir.file("kernel.dbgelf").c_str(), 31, run.mappings,
                                                  &run.merged, &run.files, &run.error);
    return run;
}

class MergeOfClangKernel : public testing::TestWithParam<const char*> {};

TEST_P(MergeOfClangKernel, WritesAFileThatIndependentReadersAccept) {
    test_support::TempDir dir;
    FinalizerFileWriter finalizer(3);
    addIdentityFunction(finalizer, "scale", 0x1000);
    addIdentityFunction(finalizer, "accumulate", 0x2000);
    addIdentityFunction(finalizer, "shift", 0x3000);
    addIdentityFunction(finalizer, "twice", 0x4000);
    addIdentityFunction(finalizer, "saxpy", 0x5000);
    MergeRun run = merge(dir, fixture(GetParam()), finalizer);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(run.merged, test_support::readFileBytes(dir.file("kernel.dbgelf")));
    EXPECT_EQ(test_support::independentReadersComplain(dir.file("kernel.dbgelf")), "");
}

TEST(MergeDebugInfo, EachMatchedFunctionGetsAnFdeOverItsNativeCode) {
    test_support::TempDir dir;
    FinalizerFileWriter finalizer(3);
    addIdentityFunction(finalizer, "scale", 0x1000);
    addIdentityFunction(finalizer, "accumulate", 0x2000);
    MergeRun run = merge(dir, fixture("accumulate_g2_O2.o"), finalizer);
    ASSERT_TRUE(run.ok) << run.error;
    auto frames = test_support::runCommand("llvm-dwarfdump-14 --verify --debug-frame --debug-loc '" +
                                           dir.file("kernel.dbgelf") + "'");
    EXPECT_EQ(frames.status, 0) << frames.output;
    frames = test_support::runCommand("llvm-dwarfdump-14 --debug-frame '" + dir.file("kernel.dbgelf") + "'");
    EXPECT_NE(frames.output.find("pc=00001000...00001400"), std::string::npos) << frames.output;
    EXPECT_NE(frames.output.find("pc=00002000...00002400"), std::string::npos) << frames.output;
    EXPECT_NE(frames.output.find("\"scale\""), std::string::npos);  // the CIE augmentation
}

// Rows of one line told apart by discriminators all reach the merged file,
// with their discriminators, and the readers that check line programs
// accept it.
TEST(MergeDebugInfo, RowsWithDiscriminatorsReachEveryReader) {
    test_support::TempDir dir;
    FinalizerFileWriter finalizer(3);
    addIdentityFunction(finalizer, "f", 0x100);
    MergeRun run = merge(dir, fixture("discriminators.o"), finalizer);
    ASSERT_TRUE(run.ok) << run.error;
    const std::string merged = dir.file("kernel.dbgelf");
    const auto units = test_support::MergedDwarf(merged).lineRows();
    ASSERT_EQ(units.size(), 1u);
    ASSERT_EQ(units[0].size(), 5u);
    for (std::size_t row = 0; row < 4; ++row) EXPECT_FALSE(units[0][row].second) << row;
    EXPECT_TRUE(units[0][4].second);
    const auto lines = test_support::runCommand("llvm-dwarfdump-14 --debug-line '" + merged + "'");
    ASSERT_EQ(lines.status, 0) << lines.output;
    // Columns: address, line, column, file, ISA, discriminator, flags.
    for (const char* discriminator : {"  3      0      1   0             1 ", "  3      0      1   0             2 "})
        EXPECT_NE(lines.output.find(discriminator), std::string::npos) << lines.output;
    EXPECT_EQ(test_support::independentReadersComplain(merged), "");
}

// A variable that moves between a register and memory gets a real list in a
// new .debug_loc section; both 64-bit list pointers and the new section name
// must read back.
TEST(MergeDebugInfo, MovingVariableGetsALocationListInANewSection) {
    test_support::TempDir dir;
    FinalizerFileWriter finalizer(3);
    auto& kern = finalizer.function("kern", 0x100);
    for (uint32_t position = 0; position <= 0x40; position += 4) kern.index(position, 2 * position);
    kern.variable("V5", std::vector<finalizer_debug_info::ValueRange>{{0, 0x10, Location::reg(12)},
                                                              {0x20, 0x30, Location::memory(0x40)}});
    MergeRun run = merge(dir, fixture("register_variable.o"), finalizer);
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(test_support::independentReadersComplain(dir.file("kernel.dbgelf")), "");
    auto loc = test_support::runCommand("llvm-dwarfdump-14 --debug-info '" + dir.file("kernel.dbgelf") + "'");
    // [0, 0x10) -> [0x100, 0x100 + 0x20); [0x20, 0x30) -> [0x140, 0x100 + 0x60)
    EXPECT_NE(loc.output.find("[0x0000000000000100, 0x0000000000000120): DW_OP_regx 0xc"), std::string::npos)
        << loc.output;
    EXPECT_NE(loc.output.find("[0x0000000000000140, 0x0000000000000160): DW_OP_const8u 0x9ff000000000040, "
                              "DW_OP_deref"),
              std::string::npos)
        << loc.output;
}

// An expression of an attribute that no rewrite translates is copied as a
// block of its bytes where it names nothing of the front end, and left out
// where it names a register, the frame base or an address; so are the lists
// of such attributes, a call's value and target, and a type unit's
// signature (later_forms.s).
TEST(MergeDebugInfo, KeepsTheExpressionsThatMeanTheSameInNativeCode) {
    LINEMAP_REQUIRE_READER("llvm-dwarfdump-14");
    test_support::TempDir dir;
    const test_support::StandInMerge run =
        test_support::mergeWithStandInFinalizer(LINEMAP_TOOL, dir, fixture("later_forms.o"), "later_forms");
    ASSERT_TRUE(run.ok) << run.error;
    EXPECT_EQ(test_support::independentReadersComplain(run.output), "");
    const std::string dump =
        test_support::runCommand("llvm-dwarfdump-14 --debug-info -v '" + run.output + "'").output;
    for (const char* kept : {
             "DW_AT_data_member_location [DW_FORM_block]\t(DW_OP_plus_uconst 0x4)",
             "DW_AT_vtable_elem_location [DW_FORM_block]\t(DW_OP_lit2)",
             "DW_AT_lower_bound [DW_FORM_block]\t(DW_OP_lit1)",  // an expression through DW_FORM_indirect
             "DW_AT_data_location [DW_FORM_block]\t(DW_OP_push_object_address, DW_OP_plus_uconst 0x8)",
             "DW_AT_const_value [DW_FORM_block]\t(<0x10> 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f )",
             "DW_AT_decl_line [DW_FORM_data1]\t(3)",  // a constant through DW_FORM_indirect
         })
        EXPECT_NE(dump.find(kept), std::string::npos) << kept << "\n" << dump;
    for (const char* leftOut : {
             "DW_AT_upper_bound",        // DW_OP_fbreg -8, DW_OP_deref
             "DW_AT_string_length",      // DW_OP_addr 0x10, and a location list
             "DW_AT_start_scope",        // a range list
             "DW_AT_GNU_call_site_target",  // DW_OP_breg3 0
             "DW_AT_GNU_call_site_value",
             "DW_AT_frame_base",
             "DW_FORM_ref_sig8",
             "DW_FORM_exprloc",
         })
        EXPECT_EQ(dump.find(leftOut), std::string::npos) << leftOut << "\n" << dump;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, MergeOfClangKernel,
                         testing::Values("accumulate_g2_O0.o", "accumulate_g4_O0.o", "accumulate_g2_O2.o",
                                         "struct_member_g2_O0.o", "saxpy_g2_O2.o", "saxpy_g4_O0.o"),
                         test_support::fileCaseName);

TEST(MergeDebugInfo, FailureLeavesNoOutputAndReportsTheCause) {
    test_support::TempDir dir;
    FinalizerFileWriter wrongMagic(3);
    wrongMagic.magic(0x12345678);
    MergeRun run = merge(dir, fixture("accumulate_g2_O0.o"), wrongMagic);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "Incorrect magic number");
    EXPECT_FALSE(std::filesystem::exists(dir.file("kernel.dbgelf")));

    FinalizerFileWriter good(3);
    addIdentityFunction(good, "accumulate", 0);
    run = merge(dir, fixture("unsupported_producer.o"), good);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "Unsupported compiler version");
    EXPECT_TRUE(run.merged.empty());
}

// A kept row that names no file of its unit's table would give the host a
// file index past the table (or 0xffffffff); a bad row in code that no
// record covers is dropped with that code.
TEST(MergeDebugInfo, AKeptLineRowThatNamesNoFileFailsTheMerge) {
    struct Case {
        const char* function;
        const char* error;  // "" when the merge stands
    };
    const Case cases[] = {
        {"f", "Line row names no file."},  // file 0 in a DWARF 4 table
        {"g", "Line row names no file."},  // file 2 of one
        {"h", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        test_support::TempDir dir;
        FinalizerFileWriter finalizer(3);
        addIdentityFunction(finalizer, c.function, 0x1000);
        const MergeRun run = merge(dir, fixture("rows_naming_no_file.o"), finalizer);
        EXPECT_EQ(run.error, c.error);
        EXPECT_EQ(run.ok, *c.error == '\0');
        EXPECT_EQ(std::filesystem::exists(dir.file("kernel.dbgelf")), run.ok);
        if (!run.ok) continue;
        ASSERT_EQ(run.mappings.size(), 2u);
        for (const common::LineMapping& mapping : run.mappings) EXPECT_EQ(mapping.fileIndex, 0u);
        EXPECT_EQ(run.files.size(), 1u);
    }
}

// libdwarf reads a big-endian object, but what the merge writes under its
// header is little-endian DWARF that no reader takes. The same source
// assembled for x86-64 merges.
TEST(MergeDebugInfo, ABigEndianObjectIsRefused) {
    LINEMAP_REQUIRE_READER("clang-14");
    const std::string clang = "clang-14";
    test_support::TempDir dir;
    const std::string object = dir.file("two_functions_be.o");
    const auto assembled = test_support::runCommand(clang + " -target powerpc64-linux-gnu -c '" LINEMAP_SOURCE_DIR
                                                    "/tests/fixtures/two_functions.s' -o '" + object + "' 2>&1");
    ASSERT_EQ(assembled.status, 0) << assembled.output;
    FinalizerFileWriter finalizer(3);
    addIdentityFunction(finalizer, "f", 0x1000);
    addIdentityFunction(finalizer, "g", 0x2000);
    MergeRun run = merge(dir, object, finalizer);
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.error, "Only little-endian ELF files are supported.");
    EXPECT_FALSE(std::filesystem::exists(dir.file("kernel.dbgelf")));
    EXPECT_TRUE(run.mappings.empty());

    run = merge(dir, fixture("two_functions.o"), finalizer);
    EXPECT_TRUE(run.ok) << run.error;
}

// A merged file that cannot be read back is no merge the host can use: the
// merge fails and removes it. The file's own mode makes it unreadable (a
// umask that leaves the owner only the write bit), in a child that gives up
// root first, which would read it anyway.
TEST(MergeDebugInfo, AMergedFileThatCannotBeReadBackFailsTheMerge) {
    test_support::TempDir dir;
    FinalizerFileWriter finalizer(3);
    addIdentityFunction(finalizer, "f", 0x1000);
    finalizer.writeTo(dir.file("kernel.dbg"));
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
    const std::string elf = fixture("two_functions.o");
    const std::string output = dir.file("kernel.dbgelf");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t nobody = 65534;
        if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(10);
        ::umask(0577);
        common::LineMappingList mappings;
        common::ByteArray merged;
        common::FileTable files;
        std::string error;
        const bool ok = merge::mergeDebugInfo(elf.c_str(), dir.file("kernel.dbg").c_str(), output.c_str(), 31,
                                              mappings, &merged, &files, &error);
        if (ok) ::_exit(1);
        if (error != "Could not read back the merged ELF file.") ::_exit(2);
        if (!merged.empty()) ::_exit(3);
        if (std::filesystem::exists(output)) ::_exit(4);
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 1: merged; 2: another error; 3: bytes left; 4: file left; 10: no user to become.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
