/*
 * Runs the fake-finalizer command to write a .dbg file for an ELF input, then merges the two in
 * this process with merge::mergeDebugInfo. A step that fails leaves ok false, so callers check ok
 * before they use the mappings. namedMappings then turns file indexes into paths, so that rows can
 * be compared whatever the order of the file table.
 */
#include "support/stand_in_merge.h"

#include "interface/line_mapper.h"
#include "merge/merge_debug_info.h"
#include "support/dwarf_oracles.h"

namespace test_support {

StandInMerge mergeWithStandInFinalizer(const std::string& tool, const TempDir& dir, const std::string& input,
                                       const std::string& stem, int version) {
    StandInMerge merged;
    merged.input = input;
    merged.finalizer = dir.file(stem + ".dbg");
    merged.output = dir.file(stem + ".dbgelf");
    const CommandResult made = runCommand(tool + " fake-finalizer '" + input + "' -o '" + merged.finalizer +
                                          "' --version " + std::to_string(version));
    // No merge is tried without a finalizer file; the prefix tells this failure from the merge's
    // own.
    if (made.status != 0) {
        merged.error = "fake-finalizer: " + made.output;
        return merged;
    }
    merged.ok = merge::mergeDebugInfo(input.c_str(), merged.finalizer.c_str(), merged.output.c_str(),
                                      line_mapper::registerMapVersion, merged.mappings, nullptr, &merged.files,
                                      &merged.error);
    return merged;
}

std::ostream& operator<<(std::ostream& out, const NamedMapping& mapping) {
    // The stream goes back to decimal so that numbers printed after the offset don't come out in
    // hex.
    return out << mapping.file << ":" << mapping.line << ":" << mapping.column << " -> 0x" << std::hex
               << mapping.offset << std::dec;
}

std::vector<NamedMapping> namedMappings(const StandInMerge& merged) {
    std::vector<NamedMapping> named;
    for (const common::LineMapping& m : merged.mappings) {
        std::string file = "<file " + std::to_string(m.fileIndex) + ">";
        if (m.fileIndex < merged.files.size()) {
            const auto& [name, directory] = merged.files[m.fileIndex];
            file = directory.empty() ? name : directory + "/" + name;
        }
        named.push_back({file, m.line, m.column, m.offset});
    }
    return named;
}

}  // namespace test_support
