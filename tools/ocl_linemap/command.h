// What every subcommand of ocl-linemap shares: its description, the parsed
// command line, exit codes and whole-file reading and writing.
//
//   extern const Command showCommand;   // defined in show.cpp
//   int code = runCommand(showCommand, argc, argv);
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/line_mapping.h"

namespace ocl_linemap {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

// A command line that does not fit the command's synopsis; exit code 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An operation that failed for a reason already worded for the user; exit
// code 1. Any other std::exception also gives 1.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // "-o" -> "out.bin"
    std::set<std::string> flags;                // "--json"

    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
    // The value of an option, or `fallback` when it was not given.
    std::string value(const std::string& option, const std::string& fallback = {}) const;
    // Throws UsageError unless exactly `count` positional arguments were given.
    void requirePositional(std::size_t count) const;
};

struct Command {
    const char* name;
    const char* synopsis;     // after "ocl-linemap "
    const char* summary;      // one line for the command list
    const char* description;  // the rest of --help
    std::set<std::string> valueOptions;
    std::set<std::string> flagOptions;
    int (*run)(const Arguments&);
};

extern const Command packCommand;
extern const Command showCommand;
extern const Command mergeCommand;
extern const Command dumpCommand;
extern const Command fakeFinalizerCommand;

// Parses, prints --help, runs; turns UsageError into 2 and every other
// std::exception into 1, each with a message on the standard error stream.
int runCommand(const Command& command, int argc, char** argv);

// Throw Failure naming the path when the file cannot be read or written.
common::ByteArray readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const common::ByteArray& data);

}  // namespace ocl_linemap
