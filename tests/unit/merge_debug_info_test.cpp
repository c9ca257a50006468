// The merge of one kernel, end to end, on clang-compiled kernels.
#include <gtest/gtest.h>

#include <filesystem>

#include "finalizer/finalizer_writer.h"
#include "finalizer/merge_debug_info.h"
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
    function.framePointer({{0x10, 0x80, Location::reg(1)}});
    function.save(0x110, {finalizer_debug_info::Save::inReg(64, 4, 5)});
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
    run.ok = finalizer_debug_info::mergeDebugInfo(elf.c_str(), dir.file("kernel.dbg").c_str(),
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

INSTANTIATE_TEST_SUITE_P(Fixtures, MergeOfClangKernel,
                         testing::Values("accumulate_g2_O0.o", "accumulate_g4_O0.o", "accumulate_g2_O2.o",
                                         "struct_member_g2_O0.o", "saxpy_g2_O2.o", "saxpy_g4_O0.o"));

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
