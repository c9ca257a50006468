// Merged files as debuggers read them: line programs whose sequences rise
// even where the finalizer placed functions in another order than the front
// end did, and llvm-symbolizer, eu-addr2line and gdb naming each mapping's
// file, line and function.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "finalizer/finalizer_writer.h"
#include "merge/merge_debug_info.h"
#include "support/debugger_agreement.h"
#include "support/temp_dir.h"

namespace {

using finalizer_debug_info::FinalizerFileWriter;

std::string fixture(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

struct Placement {
    const char* function;
    uint32_t base;
};

struct AgreementCase {
    const char* label;
    const char* fixture;
    std::vector<Placement> placements;
};

void PrintTo(const AgreementCase& c, std::ostream* os) { *os << c.label; }

class DebuggersAgree : public testing::TestWithParam<AgreementCase> {};

TEST_P(DebuggersAgree, WithTheTableOnEveryMapping) {
    const AgreementCase& c = GetParam();
    test_support::TempDir dir;
    FinalizerFileWriter finalizer(3);
    for (const Placement& placement : c.placements) {
        auto& function = finalizer.function(placement.function, placement.base);
        for (uint32_t position = 0; position <= 0x400; position += 2) function.index(position, 2 * position);
    }
    finalizer.writeTo(dir.file("kernel.dbg"));
    common::LineMappingList mappings;
    common::FileTable files;
    std::string error;
    ASSERT_TRUE(merge::mergeDebugInfo(fixture(c.fixture).c_str(), dir.file("kernel.dbg").c_str(),
                                      dir.file("out.elf").c_str(), 31, mappings, nullptr, &files, &error))
        << error;
    ASSERT_FALSE(mappings.empty());
    EXPECT_EQ(test_support::backwardsLineRows(dir.file("out.elf")), "");
    EXPECT_EQ(test_support::debuggersDisagree(dir.file("out.elf"), mappings, files), "");
}

INSTANTIATE_TEST_SUITE_P(
    Placements, DebuggersAgree,
    testing::Values(AgreementCase{"FrontEndOrder", "accumulate_g2_O0.o", {{"scale", 0x0}, {"accumulate", 0x1000}}},
                    AgreementCase{"Reversed", "accumulate_g2_O0.o", {{"accumulate", 0x0}, {"scale", 0x4400}}},
                    AgreementCase{"ReversedDwarf4", "accumulate_g4_O0.o", {{"accumulate", 0x200}, {"scale", 0x8000}}},
                    AgreementCase{"ReversedOptimised", "accumulate_g2_O2.o",
                                  {{"accumulate", 0x0}, {"scale", 0x4000}}},
                    // Linked programs whose native code reaches far past
                    // the front end's segments: the one that maps .text
                    // must map the native code.
                    AgreementCase{"SharedObject", "linked_shared_2_g2_O2.so",
                                  {{"saxpy", 0x0}, {"twice", 0x4000}, {"scale", 0x8000}, {"accumulate", 0x10000}}},
                    AgreementCase{"SharedObjectDwarf4", "linked_shared_3_g4_O0.so",
                                  {{"shift", 0x0}, {"accumulate", 0x4000}, {"twice", 0x8000}, {"saxpy", 0xc000},
                                   {"scale", 0x10000}}}),
    [](const testing::TestParamInfo<AgreementCase>& info) { return std::string(info.param.label); });

}  // namespace
