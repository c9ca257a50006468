// The merge of one kernel, end to end, on clang-compiled kernels.
#include <gtest/gtest.h>

#include <filesystem>

#include "finalizer/finalizer_writer.h"
#include "merge/merge_debug_info.h"
#include "support/case_name.h"
#include "support/dwarf_oracles.h"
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
    // [0, 0x10) -> [0x100, 0x100 + 0x20 + 8); [0x20, 0x30) -> [0x140, 0x100 + 0x60 + 8)
    EXPECT_NE(loc.output.find("[0x0000000000000100, 0x0000000000000128): DW_OP_regx 0xc"), std::string::npos)
        << loc.output;
    EXPECT_NE(loc.output.find("[0x0000000000000140, 0x0000000000000168): DW_OP_const8u 0x9ff000000000040, "
                              "DW_OP_deref"),
              std::string::npos)
        << loc.output;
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

}  // namespace
