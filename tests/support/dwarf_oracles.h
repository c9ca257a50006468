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

// Whether a program of that name is on the search path.
bool haveCommand(const std::string& name);

// Whether every reader must be there: under CI (CI=true), whose test layer
// installs them all, a missing one fails the test that needs it instead of
// skipping it.
bool readersRequired();

// Each reader on its own, for a test that reports every one that objects:
// empty when it accepts the file, else what it said.
//   `llvm-dwarfdump-14 --verify`
std::string llvmVerifyComplains(const std::string& elfPath);
//   `readelf --debug-dump` of every section, with no warning or error beyond
//   the one about register numbers that is expected of finalized code
std::string readelfComplains(const std::string& elfPath);
//   `dwarfdump -ka`, every check: each complaint line except the tolerated
//   ones (CIE augmentations; line rows past the front end's .text, which
//   native code outgrows; four-byte frame offsets, which its size check
//   takes for constants) and those it makes of `inputPath` as well, which
//   the front end wrote and the merge copied
std::string dwarfdumpChecksComplain(const std::string& elfPath, const std::string& inputPath);
//   `eu-readelf -w`, every section: a failing exit or a line that calls
//   something invalid, except what it says of `inputPath` as well, whose
//   unreadable parts the merge copied (there, only lines it does not say of
//   the input count)
std::string euReadelfComplains(const std::string& elfPath, const std::string& inputPath);

// One line per pair of entries of one location list that hold at a common
// address, as llvm-dwarfdump reads .debug_loc; "" when there is none.
std::string overlappingLocationEntries(const std::string& elfPath);

}  // namespace test_support
