// Times the merge of one kernel end to end, as the library runs it for each
// kernel of a container: finalizer file and front-end ELF file in, merged
// ELF file (read back into memory), line mappings and source files out.
//
//   linemap-bench-merge ELF FINALIZER OUT [--runs N] [--allow-failure]
//
// Prints "merge_ms <median>", "peak_kb <KiB>" and the size of the result.
// For the peak of one merge, run it with --runs 1 in a fresh process. With
// --allow-failure a failed merge is timed too and reported as "error TEXT"
// (for inputs that the merge is meant to refuse quickly).
#include <cstdio>
#include <string>
#include <vector>

#include "merge/merge_debug_info.h"
#include "measure.h"

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int runs = bench::takeRuns(arguments, 5);
    bool allowFailure = false;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (*it != "--allow-failure") continue;
        allowFailure = true;
        arguments.erase(it);
        break;
    }
    if (arguments.size() != 3) {
        std::fprintf(stderr, "usage: %s ELF FINALIZER OUT [--runs N] [--allow-failure]\n", argv[0]);
        return 2;
    }
    bool ok = true;
    std::size_t mappings = 0;
    std::size_t files = 0;
    std::size_t mergedBytes = 0;
    std::string error;
    const double ms = bench::medianMs(runs, [&] {
        common::LineMappingList lineMappings;
        common::ByteArray merged;
        common::FileTable fileTable;
        // Every run merges, also after a failed one, so that each is timed.
        const bool mergeOk = merge::mergeDebugInfo(arguments[0].c_str(), arguments[1].c_str(), arguments[2].c_str(),
                                                   31, lineMappings, &merged, &fileTable, &error);
        ok = ok && mergeOk;
        mappings = lineMappings.size();
        files = fileTable.size();
        mergedBytes = merged.size();
    });
    if (!ok && !allowFailure) {
        std::fprintf(stderr, "merge failed: %s\n", error.c_str());
        return 1;
    }
    if (!ok) std::printf("error %s\n", error.c_str());
    std::printf("merge_ms %.3f\npeak_kb %ld\nmappings %zu\nfiles %zu\nmergeOkbytes %zu\n", ms, bench::peakKb(),
                mappings, files, mergedBytes);
    return 0;
}
