// Replays the kept inputs of tests/regress/<target>/ through the bodies of
// the fuzz targets, without libFuzzer: inputs that once crashed, hung or
// broke an invariant, and seeds that reach edge cases. Each input is handed
// over in a buffer of exactly its size, so a sanitizer build sees any read
// past its end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "targets/fuzz_targets.h"

namespace fuzz_targets {
// Names the target in the test's output instead of dumping its bytes.
void PrintTo(const Target& target, std::ostream* out) { *out << target.name; }
}  // namespace fuzz_targets

namespace {

namespace fs = std::filesystem;
using fuzz_targets::Target;

class RegressReplay : public ::testing::TestWithParam<Target> {};

TEST_P(RegressReplay, EveryKeptInputRunsClean) {
    const Target& target = GetParam();
    const fs::path dir = fs::path(LINEMAP_REGRESS_DIR) / target.name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    std::vector<fs::path> inputs;
    for (const auto& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    }
    std::sort(inputs.begin(), inputs.end());
    ASSERT_FALSE(inputs.empty()) << "no kept inputs in " << dir;

    for (const fs::path& input : inputs) {
        SCOPED_TRACE(input.filename().string());
        const std::vector<unsigned char> bytes = test_support::readFileBytes(input.string());
        try {
            target.run(bytes.data(), bytes.size());
        } catch (const fuzz_targets::CheckFailure& failure) {
            ADD_FAILURE() << failure.message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "uncaught exception: " << e.what();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, RegressReplay, ::testing::ValuesIn(fuzz_targets::allTargets),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
