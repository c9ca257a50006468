// Every object and executable the build made for the tests, sorted: the
// OpenCL C fixtures at DWARF 2 to 5 and -O0 to -O3 (with their path-free
// copies), the generator's programs, the hand-written assembly, the linked
// ones. For tests that hold a reader to its oracle over all of them.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> fixtureObjects() {
    std::vector<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(LINEMAP_FIXTURE_DIR)) {
        const std::string extension = entry.path().extension().string();
        if (entry.is_regular_file() && (extension == ".o" || extension == ".elf")) paths.push_back(entry.path());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace test_support
