// Whether real debuggers read a merged file as the line-mapping table says:
// for every mapping's native offset, llvm-symbolizer, eu-addr2line and gdb
// must name the mapping's file and line and the function whose native range
// holds the offset. A tool that is not installed is skipped, except under CI
// (CI=true), where it is a disagreement.
//
//   std::string why = test_support::debuggersDisagree(mergedPath, mappings, files);
//   EXPECT_EQ(why, "");
#pragma once

#include <string>
#include <vector>

#include "common/line_mapping.h"

namespace test_support {

// One line per row of the merged line program whose address is below the
// row before it in the same sequence; "" when every sequence rises.
std::string backwardsLineRows(const std::string& mergedPath);

// The tools this machine has, of the three.
std::vector<std::string> availableDebuggers();

// "" when every available tool agrees on every mapping; else one line per
// disagreement (the first few of each tool), and under CI one per tool that
// is missing. Where several mappings share an offset, the last of them is
// the one a reader finds.
std::string debuggersDisagree(const std::string& mergedPath, const common::LineMappingList& mappings,
                              const common::FileTable& files);

}  // namespace test_support
