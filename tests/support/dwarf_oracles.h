// Independent readers of our output, run as commands: llvm-dwarfdump,
// readelf and dwarfdump must read a merged file without complaint.
#pragma once

#include <string>

namespace test_support {

struct CommandResult {
    int status = -1;
    std::string output;  // standard output and standard error together
};

CommandResult runCommand(const std::string& command);

// An empty string when all three readers accept the file, else what the
// first one that did not said.
std::string independentReadersComplain(const std::string& elfPath);

}  // namespace test_support
