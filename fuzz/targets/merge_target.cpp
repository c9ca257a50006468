/*
 * Splits the fuzz input into an ELF image and a finalizer file, writes both into a temporary
 * directory and runs the merge on them. The merge may succeed or fail; what is checked is that its
 * result agrees with the merged bytes in memory and, after a success, with the output file.
 */
#include <stdexcept>
#include <string>

#include "merge/merge_debug_info.h"
#include "fuzz_targets.h"
#include "support/temp_dir.h"
#include "target_inputs.h"

namespace fuzz_targets {

void runMerge(const uint8_t* data, std::size_t size) {
    const auto [elf, finalizer] = decodeMergeInput(data, size);

    // Removed with everything the merge left in it, whatever the outcome.
    test_support::TempDir dir;
    const std::string elfPath = dir.file("kernel.elf");
    const std::string finalizerPath = dir.file("kernel.dbg");
    const std::string outputPath = elfPath + ".dbgelf";
    test_support::writeFileBytes(elfPath, elf);
    test_support::writeFileBytes(finalizerPath, finalizer);

    common::LineMappingList mappings;
    common::ByteArray merged;
    common::FileTable files;
    bool ok = false;
    try {
        ok = merge::mergeDebugInfo(elfPath.c_str(), finalizerPath.c_str(), outputPath.c_str(), 31,
                                                  mappings, &merged, &files);
    } catch (const std::exception& e) {
        throw CheckFailure(std::string("an exception left the merge: ") + e.what());
    }
    if (ok) {
        // Compared in full, so memory and disk cannot drift apart unnoticed. After a failure only
        // the memory side is looked at.
        common::ByteArray written;
        try {
            written = test_support::readFileBytes(outputPath);
        } catch (const std::runtime_error&) {
            throw CheckFailure("a successful merge left no output file");
        }
        check(merged == written, "a successful merge does not hold the bytes of its output file");
    } else {
        check(merged.empty(), "a failed merge filled the merged ELF");
    }
}

}  // namespace fuzz_targets
