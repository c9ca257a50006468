// What every subcommand of ocl-linemap shares: its description, the parsed
// command line, exit codes, messages and whole-file reading and writing.
//
//   extern const Command showCommand;   // defined in show.cpp
//   int code = runCommand(showCommand, argc, argv);
//
// Options are read as getopt_long reads them: "-oFILE", "-o FILE",
// "--output=FILE" and "--output FILE" are the same, a long option may be
// shortened to a prefix that names it alone ("--out=FILE"), options and
// operands may be mixed, "--" ends the options and "-" alone is an operand
// (standard input or output, where the command takes it).
#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/line_mapping.h"
#include "interface/temp_file.h"

namespace ocl_linemap {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

// The operand that names standard input, or standard output after -o.
inline constexpr const char* standardStream = "-";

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

// "'PATH': reason", the form every message about a file takes.
std::string aboutPath(const std::string& path, const std::string& reason);
// Failure "'PATH': <strerror(error)>".
Failure systemFailure(const std::string& path, int error);

// "error: " and "warning: " lines on the standard error stream, after
// "ocl-linemap COMMAND: ", their text made printable.
void printWarning(const std::string& command, const std::string& text);

// `text` as text output shows it: names and paths come from the inputs, so
// a control character (a newline, an escape that recolours the terminal)
// and a C1 control in UTF-8 become \xNN, one escape per byte, and cannot
// forge a line or restyle the output. JSON output escapes on its own.
std::string printable(const std::string& text);

struct Option {
    // The first name is the one Arguments are looked up by; the others are
    // spellings of the same option. One-letter names ("-o") take an
    // attached value ("-oFILE"), long ones "=VALUE".
    std::vector<std::string> names;
    bool takesValue = false;
};

struct Arguments {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;  // "-o" -> "out.bin"
    std::set<std::string> flags;                // "--json"
    // The spelling given for each option seen, for messages.
    std::map<std::string, std::string> spelling;

    bool has(const std::string& flag) const { return flags.count(flag) != 0; }
    // The value of an option, or `fallback` when it was not given.
    std::string value(const std::string& option, const std::string& fallback = {}) const;
    // Throws UsageError unless exactly `count` positional arguments were given.
    void requirePositional(std::size_t count) const;
    // Throws UsageError unless at least `count` were given.
    void requireAtLeast(std::size_t count) const;
};

struct Command {
    const char* name;
    const char* synopsis;     // after "ocl-linemap "
    const char* summary;      // one line for the command list
    const char* description;  // the rest of --help
    std::vector<Option> options;
    int (*run)(const Arguments&);
};

extern const Command packCommand;
extern const Command showCommand;
extern const Command mergeCommand;
extern const Command dumpCommand;
extern const Command diagnoseCommand;
extern const Command lookupCommand;
extern const Command fakeFinalizerCommand;

// Parses, prints --help, runs; turns UsageError into 2 and every other
// std::exception into 1, each with a message on the standard error stream.
int runCommand(const Command& command, int argc, char** argv);

// The whole file, or standard input for "-". Throws Failure "'PATH': reason".
common::ByteArray readInput(const std::string& path);
// Writes the whole file anew, or standard output for "-". Throws Failure.
void writeOutput(const std::string& path, const common::ByteArray& data);

// An input that the library opens by path. A path is checked (opened and
// read) so that a missing or unreadable file is reported with the system's
// reason before the library says only that it could not open it; "-" is
// copied from standard input into a temporary file that goes with the object.
class InputPath {
public:
    explicit InputPath(const std::string& given);
    // The path to hand to the library.
    const std::string& path() const { return copy_ ? copy_->path() : given_; }
    // As the user gave it, for messages.
    const std::string& given() const { return given_; }

private:
    std::string given_;
    std::optional<line_mapper::TempFile> copy_;
};

}  // namespace ocl_linemap
