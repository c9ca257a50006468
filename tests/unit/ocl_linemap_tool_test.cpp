// The ocl-linemap tool and the C host program, run as a user runs them, on
// the example kernels.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/retention_report.h"
#include "finalizer/finalizer_reader.h"
#include "finalizer/finalizer_writer.h"
#include "interface/line_mapper.h"
#include "ocl_line_mapper.h"
#include "merge/merge_debug_info.h"
#include "support/dwarf_oracles.h"
#include "support/json_check.h"
#include "support/temp_dir.h"

namespace {

using test_support::CommandResult;
using test_support::runCommand;

// Each name serves as the stem of an object in LINEMAP_EXAMPLE_DIR, as the kernel name handed to
// pack and as the heading looked up in the output. Some tests spell the list or its size out as
// well: the lookup failure text, the "3 kernels" and 12 files of the host program, and the k % 3
// of the signal test. A change here has to reach those too.
const char* const exampleKernels[] = {"histogram", "particles", "reduce"};

// Single quotes make the shell take spaces, backslashes, double quotes and newlines literally,
// which the odd kernel names below depend on. The text must hold no single quote itself, since
// that would end the quoting.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// The arguments are pasted into a shell command, so a caller can add a redirection such as "<
// /dev/null" and must quote its own paths. The failure tests look for error messages in this
// output, so it has to carry standard error as well as standard output.
CommandResult tool(const std::string& arguments) { return runCommand(std::string(LINEMAP_TOOL) + " " + arguments); }

// Standard output alone, for output that must parse.
CommandResult toolStdout(const std::string& arguments) {
    // The redirection stands inside the braces, where it binds to the tool itself, whatever is
    // done with the streams of the group. The group's status is still that of the tool, its last
    // command.
    return runCommand("{ " + std::string(LINEMAP_TOOL) + " " + arguments + " 2>/dev/null; }");
}

// Standard error alone, for warnings that must not mix with the output.
CommandResult toolStderr(const std::string& arguments) {
    // The order of the two redirections matters: standard error is first pointed at the captured
    // stream, and only then is standard output dropped. The other way round both would end in
    // /dev/null.
    return runCommand("{ " + std::string(LINEMAP_TOOL) + " " + arguments + " 2>&1 >/dev/null; }");
}

// The path comes back unquoted because it is also spliced into NAME=ELF:FINALIZER specs and
// compared with error messages. Callers that pass it as an operand wrap it in quoted().
std::string exampleObject(const std::string& kernel) { return std::string(LINEMAP_EXAMPLE_DIR) + "/" + kernel + ".o"; }

std::string fixture(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

// One mapping from a source place to a native offset. The place stays text so that rows parsed
// from the tool, the host program and llvm-dwarfdump can be compared without agreeing on file
// numbers.
struct Row {
    std::string place;  // file:line:column
    uint64_t offset = 0;
    // EXPECT_EQ on whole vectors and maps of rows needs this.
    bool operator==(const Row& other) const { return place == other.place && offset == other.offset; }
};

// "  file:line:column -> 0xoffset" rows under each "kernel NAME (...)" or
// "mappings (...)" heading; the host prints the same rows unpadded.
std::map<std::string, std::vector<Row>> rowsByHeading(const std::string& output) {
    // Group 1 holds the name of a kernel heading, group 2 the word of a "mappings (...)" heading,
    // and one of the two is unmatched. A kernel name ends at the first space, colon or
    // parenthesis, so "kernel reduce (12 mappings)" gives "reduce".
    static const std::regex heading(R"(^kernel ([^\s:(]+)(?: \(|: ).*|^(mappings) \(.*)");
    // The " +" before the arrow swallows the padding, so "  reduce.cl:12:5    -> 0x1a0" and its
    // unpadded form both give "reduce.cl:12:5" and "1a0". The offset must be lower-case
    // hexadecimal, and a place with a space in it does not match.
    static const std::regex row(R"(^  (\S+:\d+:\d+) +-> 0x([0-9a-f]+)$)");
    std::map<std::string, std::vector<Row>> rows;
    std::string current;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, row)) {
            // The regex leaves "0x" out of the group, so base 16 is given explicitly. Rows that
            // come before the first heading are filed under the empty name.
            rows[current].push_back({match[1], std::stoull(match[2], nullptr, 16)});
        } else if (std::regex_match(line, match, heading)) {
            current = match[1].matched ? match[1] : match[2];
            // The bare subscript creates the entry even if no row follows. Without it a kernel
            // with no mappings would be missing from the map instead of present and empty, and
            // comparing two outputs could not tell that case from a heading that was never
            // printed.
            rows[current];
        }
    }
    return rows;
}

// The rows of llvm-dwarfdump's line tables that are not ends of sequences,
// each with the name its file number has in the file list of its own table.
std::vector<Row> lineTableRows(const std::string& elf) {
    // The warnings of llvm-dwarfdump are dropped so that they cannot land between the lines that
    // the patterns below match.
    CommandResult dump = runCommand("llvm-dwarfdump-14 --debug-line " + quoted(elf) + " 2>/dev/null");
    static const std::regex table(R"(^debug_line\[0x[0-9a-f]+\]$)");
    static const std::regex fileEntry(R"(^file_names\[ *(\d+)\]:$)");
    static const std::regex fileName(R"re(^ +name: "(.*)"$)re");
    // The groups are address, line, column and file number, in the order of the columns. A row
    // "0x0000000000000040 12 5 1 ..." with file 1 named reduce.cl becomes the place
    // "reduce.cl:12:5" at offset 0x40.
    static const std::regex row(R"(^0x([0-9a-f]{16}) +(\d+) +(\d+) +(\d+) .*$)");
    std::map<uint64_t, std::string> files;
    uint64_t entry = 0;
    std::vector<Row> rows;
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, table)) {
            // File numbers count within one line table. Names kept from the table before could be
            // given to rows of this one that use the same number.
            files.clear();
        } else if (std::regex_match(line, match, fileEntry)) {
            // The number and the name are printed on separate lines, so the number is remembered
            // until its "name:" line arrives.
            entry = std::stoull(match[1]);
        } else if (std::regex_match(line, match, fileName)) {
            files[entry] = match[1];
        } else if (std::regex_match(line, match, row) && line.find("end_sequence") == std::string::npos) {
            const uint64_t number = std::stoull(match[4]);
            const auto file = files.find(number);
            const std::string name = file != files.end() ? file->second : "<file " + std::to_string(number) + ">";
            rows.push_back({name + ":" + std::string(match[2]) + ":" + std::string(match[3]),
                            std::stoull(match[1], nullptr, 16)});
        }
    }
    return rows;
}

// The bare names are sorted because directory_iterator promises no order, and the callers compare
// the result with a sorted list.
std::vector<std::string> entriesOf(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A scratch directory with a stand-in finalizer file for each example
// kernel and the container of all three.
class ExampleTool : public testing::Test {
protected:
    // Runs before each test of the fixture and goes through the tool itself: fake-finalizer for
    // each kernel, then one pack with specs such as " reduce=DIR/reduce.o:TMP/reduce.dbg". A
    // failed ASSERT here keeps the test body from running, so the bodies can take the files for
    // granted.
    void SetUp() override {
        std::string specs;
        for (const char* kernel : exampleKernels) {
            CommandResult made = tool("fake-finalizer " + quoted(exampleObject(kernel)) + " -o " + quoted(dbg(kernel)));
            ASSERT_EQ(made.status, 0) << made.output;
            specs += " " + std::string(kernel) + "=" + exampleObject(kernel) + ":" + dbg(kernel);
        }
        CommandResult packed = tool("pack -o " + quoted(container()) + specs);
        ASSERT_EQ(packed.status, 0) << packed.output;
    }

    // This only builds the path. The file behind it is written in SetUp, and container() works the
    // same way.
    std::string dbg(const std::string& kernel) const { return dir.file(kernel + ".dbg"); }
    std::string container() const { return dir.file("example.container"); }

    // The container with histogram's finalizer file given a wrong magic.
    std::string brokenContainer() const {
        // Although const, this writes broken.dbg and broken.container into the scratch directory,
        // and some tests call it mainly for broken.dbg. Each call writes the same two files again,
        // so calling it more than once does no harm.
        std::vector<unsigned char> bytes = test_support::readFileBytes(dbg("histogram"));
        // Zeroing the first four bytes leaves the size and the rest of the file alone, so the
        // magic number is the one thing wrong. The diagnose test expects exactly these bytes back
        // in its hint, as 0x00000000.
        std::fill(bytes.begin(), bytes.begin() + 4, 0);
        test_support::writeFileBytes(dir.file("broken.dbg"), bytes);
        std::string specs;
        for (const char* kernel : exampleKernels) {
            const std::string finalizer = std::string(kernel) == "histogram" ? dir.file("broken.dbg") : dbg(kernel);
            specs += " " + std::string(kernel) + "=" + exampleObject(kernel) + ":" + finalizer;
        }
        // pack has to accept the damaged file, since the tests want the error from the commands
        // that read the container. EXPECT is used because gtest's ASSERT macros return without a
        // value and cannot stand in a function that returns a string.
        EXPECT_EQ(tool("pack -o " + quoted(dir.file("broken.container")) + specs).status, 0);
        return dir.file("broken.container");
    }

    // gtest builds a new fixture object for each test, so each one has its own directory and may
    // overwrite files in it freely.
    test_support::TempDir dir;
};

TEST(OclLinemapTool, EveryCommandAnswersHelp) {
    const char* const commands[] = {"pack", "show", "merge", "dump", "diagnose", "lookup", "fake-finalizer"};
    for (const char* command : commands) {
        CommandResult help = tool(std::string(command) + " --help");
        EXPECT_EQ(help.status, 0) << command;
        // rfind with a start of 0 can match only at position 0, which makes this a test for a
        // prefix. The same idiom is used throughout the file.
        EXPECT_EQ(help.output.rfind("usage: ocl-linemap " + std::string(command), 0), 0u) << help.output;
    }
    CommandResult list = tool("--help");
    EXPECT_EQ(list.status, 0);
    for (const char* command : commands) {
        // The two spaces before and the one after keep a command from being found inside a longer
        // word or in running text: it has to stand as an entry of the command list.
        EXPECT_NE(list.output.find(std::string("  ") + command + " "), std::string::npos) << command;
    }
    EXPECT_NE(tool("fake-finalizer --help").output.find("MADE UP"), std::string::npos);
    // The old spelling of the format version still works, and says so.
    EXPECT_NE(tool("fake-finalizer --help").output.find("--version N is the former spelling of --format-version N"),
              std::string::npos);
}

// The tool's version is the library's, from the header both are built with.
TEST(OclLinemapTool, VersionNamesTheLibraryVersion) {
    const std::string version = std::to_string(OCL_LINE_MAPPER_VERSION_MAJOR) + "." +
                                std::to_string(OCL_LINE_MAPPER_VERSION_MINOR) + "." +
                                std::to_string(OCL_LINE_MAPPER_VERSION_PATCH);
    CommandResult run = tool("--version");
    EXPECT_EQ(run.status, 0);
    // The whole output is compared, so an extra line or a second version number that differs would
    // fail.
    EXPECT_EQ(run.output, "ocl-linemap " + version + "\nOpenCL kernel line mapper library " + version + "\n");
}

TEST(OclLinemapTool, UsageErrorsExitWithTwo) {
    struct Case {
        const char* arguments;
        const char* says;
    };
    // Status 2 stands for a wrong command line, status 1 for a failure while working. Names like
    // a.o and a.container need not exist, because the line must be refused before a file is
    // missed. Long options may be shortened to a prefix that fits one option: "--j" is reported as
    // --json, while "--f" fits both --format-version and --functions and is refused.
    const Case cases[] = {
        {"", "usage: ocl-linemap <command>"},
        {"frobnicate", "ocl-linemap: error: unknown command frobnicate"},
        {"pack", "-o OUT is required"},
        {"pack -o out.container no-equals-sign", "expected NAME=ELF:FINALIZER"},
        {"pack -o", "-o needs a value"},
        {"show", "missing arguments"},
        {"show a b", "unexpected argument b"},
        {"show --bogus a", "ocl-linemap show: error: unknown option --bogus"},
        {"show -x a", "unknown option -x"},
        {"show --json=yes a", "--json takes no value"},
        {"show --j=yes a", "--json takes no value"},
        {"fake-finalizer a.o -o x.dbg --f 2", "option --f is ambiguous (--format-version, --functions)"},
        {"pack --output", "--output needs a value"},
        {"pack -o x.container k=-:-", "standard input ('-') can be read only once"},
        {"merge a.o a.dbg -o -", "-o: '-' is not supported"},
        {"merge - - -o out.dbgelf", "only one of ELF and FINALIZER can be '-'"},
        {"diagnose", "missing arguments"},
        {"lookup a.container", "missing arguments"},
        {"lookup - k", "the offsets come from standard input without OFFSET operands, so CONTAINER cannot"},
        {"lookup a.container k 0x1g", "OFFSET is a hexadecimal native offset, not 0x1g"},
        {"merge a.o", "missing arguments"},
        {"merge a.o a.dbg", "-o OUT is required"},
        {"dump a.container", "missing arguments"},
        {"fake-finalizer a.o", "-o OUT is required"},
        {"fake-finalizer a.o -o a.dbg --version 4", "--version is 1, 2 or 3"},
        {"fake-finalizer a.o -o a.dbg --format-version=0", "--format-version is 1, 2 or 3, not 0"},
        {"fake-finalizer a.o -o a.dbg --version", "--version needs a value"},
        {"fake-finalizer a.o -o a.dbg --functions ''", "--functions takes names separated by single commas"},
        {"fake-finalizer a.o -o a.dbg --functions a,,b", "--functions takes names separated by single commas"},
        {"fake-finalizer a.o -o a.dbg --functions a,", "--functions takes names separated by single commas"},
    };
    for (const Case& c : cases) {
        CommandResult run = tool(c.arguments);
        EXPECT_EQ(run.status, 2) << c.arguments;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << c.arguments << ":\n" << run.output;
        // The usage line must accompany the specific message in each case, not only when the
        // command is missing.
        EXPECT_NE(run.output.find("usage: "), std::string::npos) << c.arguments;
    }
}

TEST_F(ExampleTool, FailuresExitWithOneAndSayWhy) {
    // Called before the table is built because one of its cases also uses the broken.dbg that this
    // call leaves in the directory.
    const std::string broken = brokenContainer();
    test_support::writeFileBytes(dir.file("not-an-elf"), {'h', 'e', 'l', 'l', 'o'});
    std::vector<unsigned char> cut = test_support::readFileBytes(exampleObject("reduce"));
    // 100 bytes still hold a complete ELF header (64 bytes at most), so the file is recognised as
    // ELF. What is gone is the section header table that the header points to, and the message
    // must say so rather than "not an ELF file".
    cut.resize(100);
    test_support::writeFileBytes(dir.file("cut.o"), cut);
    struct Case {
        std::string arguments;
        // Each text is looked for on its own, so a message may have other words or lines between
        // them.
        std::vector<std::string> says;
    };
    // The cases cover the ways input and output can fail: a missing file, a directory in place of
    // a file, an output directory that does not exist, and content that is empty, cut or of the
    // wrong kind. The text for cut.o stops before the second byte number, since that depends on
    // the built object.
    const Case cases[] = {
        {"show " + quoted(dir.file("missing")),
         {"ocl-linemap show: error: '" + dir.file("missing") + "': No such file or directory"}},
        {"show " + quoted(dir.path()), {"ocl-linemap show: error: '" + dir.path() + "': Is a directory"}},
        {"merge " + quoted(dir.file("missing")) + " " + quoted(dbg("reduce")) + " -o " + quoted(dir.file("o")),
         {"ocl-linemap merge: error: '" + dir.file("missing") + "': No such file or directory"}},
        {"merge " + quoted(exampleObject("reduce")) + " " + quoted(dir.path()) + " -o " + quoted(dir.file("o")),
         {"ocl-linemap merge: error: '" + dir.path() + "': Is a directory"}},
        {"merge " + quoted(exampleObject("reduce")) + " " + quoted(dbg("reduce")) + " -o " +
             quoted(dir.file("no-such-directory/o")),
         {"ocl-linemap merge: error: '" + dir.file("no-such-directory/o") + "': No such file or directory"}},
        {"merge " + quoted(dir.file("not-an-elf")) + " " + quoted(dbg("reduce")) + " -o " + quoted(dir.file("o")),
         {"ocl-linemap merge: error: Unable to merge " + dir.file("not-an-elf") + " with " + dbg("reduce") +
          ". Not an ELF file."}},
        {"fake-finalizer " + quoted(dir.file("cut.o")) + " -o " + quoted(dir.file("x.dbg")),
         {"ocl-linemap fake-finalizer: error: '" + dir.file("cut.o") + "': ELF file truncated at byte 100: its section "
          "headers would end at byte "}},
        {"pack -o " + quoted(dir.file("no-such-directory/x")) + " k=" + exampleObject("reduce") + ":" + dbg("reduce"),
         {"ocl-linemap pack: error: '" + dir.file("no-such-directory/x") + "': No such file or directory"}},
        {"fake-finalizer " + quoted(dir.file("missing")) + " -o " + quoted(dir.file("x.dbg")),
         {"ocl-linemap fake-finalizer: error: '" + dir.file("missing") + "': No such file or directory"}},
        {"lookup " + quoted(container()) + " nope 0", {"'" + container() + "': no kernel nope (it holds histogram, particles, reduce)"}},
        {"lookup " + quoted(broken) + " histogram 0", {"Unable to merge debug info for histogram. Incorrect magic number"}},
        {"show " + quoted(broken), {"Unable to merge debug info for histogram.", "Incorrect magic number"}},
        {"show - < /dev/null", {"ocl-linemap show: error: '-': Debug info container is empty."}},
        {"diagnose /dev/null", {"ocl-linemap diagnose: error: '/dev/null': Debug info container is empty."}},
        {"merge " + quoted(exampleObject("histogram")) + " " + quoted(dir.file("broken.dbg")) + " -o " +
             quoted(dir.file("out.dbgelf")),
         {"Incorrect magic number"}},
        {"dump " + quoted(container()) + " " + quoted(dir.file("no-such-directory")),
         {"ocl-linemap dump: error: '" + dir.file("no-such-directory") + "': No such file or directory"}},
        {"dump " + quoted(container()) + " " + quoted(container()),
         {"ocl-linemap dump: error: '" + container() + "': Not a directory"}},
        {"fake-finalizer " + quoted(dir.file("not-an-elf")) + " -o " + quoted(dir.file("x.dbg")), {"not an ELF file"}},
        {"fake-finalizer " + quoted(fixture("no_dwarf.o")) + " -o " + quoted(dir.file("x.dbg")), {"has no DWARF"}},
        {"fake-finalizer " + quoted(exampleObject("reduce")) + " -o " + quoted(dir.file("x.dbg")) +
             " --functions reduce,histogram",
         {"'" + exampleObject("reduce") + "': has no function with code named histogram"}},
        {"pack -o " + quoted(dir.file("x.container")) + " k=" + dir.file("missing") + ":" + dbg("reduce"),
         {"ocl-linemap pack: error: '" + dir.file("missing") + "': No such file or directory"}},
    };
    for (const Case& c : cases) {
        CommandResult run = tool(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments << ":\n" << run.output;
        for (const std::string& text : c.says) EXPECT_NE(run.output.find(text), std::string::npos) << run.output;
        // The runtime's own wording never reaches the user.
        for (const char* runtime : {"basic_", "std::", "_M_", "DW_DLE_"}) {
            // "basic_" and "_M_" turn up in the texts of libstdc++ exceptions, such as those of
            // basic_string, and DW_DLE_ begins the names of libdwarf's errors. Finding one means
            // that an internal message was passed on instead of being put in the tool's words.
            EXPECT_EQ(run.output.find(runtime), std::string::npos) << run.output;
        }
    }
}

TEST_F(ExampleTool, ShowPrintsEveryKernelAndItsJsonParses) {
    CommandResult text = tool("show " + quoted(container()));
    ASSERT_EQ(text.status, 0) << text.output;
    EXPECT_EQ(text.output.rfind("files (", 0), 0u) << text.output;
    const auto rows = rowsByHeading(text.output);
    for (const char* kernel : exampleKernels) {
        // This has to be an ASSERT: rows.at() below would throw for a missing kernel and hide
        // which one it was.
        ASSERT_EQ(rows.count(kernel), 1u) << kernel;
        EXPECT_FALSE(rows.at(kernel).empty()) << kernel;
        for (const Row& row : rows.at(kernel)) {
            // Every mapping names a real file of the table: the kernel's own
            // source or a header it includes.
            EXPECT_TRUE(row.place.rfind(std::string(kernel) + ".cl:", 0) == 0 ||
                        row.place.rfind("opencl-c-base.h:", 0) == 0)
                << row.place;
        }
    }

    // Standard error is left out here, because a single warning mixed into the output would make
    // valid JSON fail the syntax check.
    CommandResult json = toolStdout("show --json " + quoted(container()));
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(test_support::jsonSyntaxError(json.output), "") << json.output;
    for (const char* kernel : exampleKernels) {
        EXPECT_NE(json.output.find("\"name\": \"" + std::string(kernel) + "\""), std::string::npos) << kernel;
    }
    // Valid JSON with the right names could still have empty mapping lists, so at least one
    // mapping object is required.
    EXPECT_NE(json.output.find("{\"line\": "), std::string::npos);
}

TEST_F(ExampleTool, JsonStaysValidForAnyKernelName) {
    // Quotes, a backslash, a control byte, valid UTF-8 and a stray byte.
    const std::string name = "k\"\\\x01\xc3\xa9\xff";
    // The whole spec is quoted, not just the paths, because the name carries a double quote and a
    // backslash that the shell would otherwise act on.
    CommandResult packed = tool("pack -o " + quoted(dir.file("odd.container")) + " " +
                                quoted(name + "=" + exampleObject("reduce") + ":" + dbg("reduce")));
    ASSERT_EQ(packed.status, 0) << packed.output;
    CommandResult json = toolStdout("show --json " + quoted(dir.file("odd.container")));
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(test_support::jsonSyntaxError(json.output), "") << json.output;
    EXPECT_NE(json.output.find(R"("name": "k\"\\\u0001)" "\xc3\xa9" R"(\u00ff")"), std::string::npos)
        << json.output;
}

// Names and paths come from the inputs: in text output a newline cannot
// forge a line nor an escape restyle the terminal, while JSON keeps every
// byte as it was.
TEST_F(ExampleTool, TextOutputShowsControlCharactersAsEscapes) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // Some literals are split, as in "\x9b" "31m", because a \x escape takes in all hexadecimal
    // digits that follow it. Written in one piece, the 3 and the 1 would become part of the
    // escape.
    const Case cases[] = {
        {"evil\nreduce: ok (999 mappings)", "evil\\x0areduce: ok (999 mappings)"},
        {"\x1b[31mRED\x1b[0m", "\\x1b[31mRED\\x1b[0m"},
        {"tab\there\rback\x7f", "tab\\x09here\\x0dback\\x7f"},
        // U+009B, a control sequence introducer in UTF-8; U+00E9 stays.
        {"c1\xc2\x9b" "31m\xc3\xa9", "c1\\xc2\\x9b" "31m\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        // The same file is packed again for each case, so nothing is left over from the name
        // before.
        const std::string packed = dir.file("odd.container");
        ASSERT_EQ(tool("pack -o " + quoted(packed) + " " + quoted(c.name + "=" + exampleObject("reduce") + ":" +
                                                                  dbg("reduce")))
                      .status,
                  0);
        const CommandResult diagnosed = toolStdout("diagnose " + quoted(packed));
        EXPECT_EQ(diagnosed.status, 0);
        EXPECT_EQ(diagnosed.output.rfind(c.shown + ": ok (", 0), 0u) << diagnosed.output;
        const CommandResult shown = toolStdout("show " + quoted(packed));
        // show prints its file table first, so the heading is searched for after a newline.
        // diagnose and dump print the name first, so their outputs are tested for a prefix.
        EXPECT_NE(shown.output.find("\nkernel " + c.shown + " ("), std::string::npos) << shown.output;
        const CommandResult dumped = toolStdout("dump " + quoted(packed) + " " + quoted(dir.path()));
        EXPECT_EQ(dumped.output.rfind(c.shown + ": ", 0), 0u) << dumped.output;
        for (const CommandResult& run : {diagnosed, shown, dumped}) {
            // One line per kernel and file, none of them forged.
            EXPECT_EQ(run.output.find("\nreduce: ok"), std::string::npos) << run.output;
            // The bytes searched for are escape, carriage return, delete and 0x9b. The last can
            // also be the second byte of an ordinary UTF-8 character, so a new case must avoid
            // those: the accented letter used here ends in 0xa9 and does not trip the check.
            EXPECT_EQ(run.output.find_first_of(std::string("\x1b\r\x7f") + "\x9b"), std::string::npos) << run.output;
        }
        const CommandResult json = toolStdout("show --json " + quoted(packed));
        EXPECT_EQ(test_support::jsonSyntaxError(json.output), "") << json.output;
        EXPECT_EQ(json.output.find("\\x"), std::string::npos) << json.output;
    }
}

// Runs the tool with its temporary files in `tmpdir` and its standard
// output into a pipe that is read no further than the first byte: once that
// byte has come, every merge is done and its files exist, and output larger
// than the pipe holds keeps the tool there. Then sends `signal`; returns the
// wait status.
int interruptWhileWriting(const std::vector<std::string>& arguments, const std::string& tmpdir, int signal,
                          std::size_t* filesThen) {
    int output[2];
    if (pipe(output) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        // The variable is set after the fork, so it reaches the tool alone and the environment of
        // the test process stays as it was.
        setenv("TMPDIR", tmpdir.c_str(), 1);
        dup2(output[1], STDOUT_FILENO);
        close(output[0]);
        close(output[1]);
        // execv wants a null-terminated array of non-const pointers but does not write through
        // them. The strings belong to the arguments vector, which lives until the process image is
        // replaced.
        std::vector<char*> argv{const_cast<char*>(LINEMAP_TOOL)};
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execv(LINEMAP_TOOL, argv.data());
        // Reached only if execv fails. _exit skips the exit handlers and the flushing of stdio
        // buffers copied from the test process, which would otherwise run a second time in the
        // child.
        _exit(127);
    }
    // The parent must give up its copy of the write end. Otherwise the read below would never see
    // the end of the stream, and a tool that exits without printing would hang the test.
    close(output[1]);
    char first = 0;
    // The read blocks until the tool prints, so no sleep is needed to know that it has come this
    // far. It is false if the fork failed or if the tool ended without output.
    const bool started = child > 0 && read(output[0], &first, 1) == 1;
    *filesThen = 0;
    // The count is taken while the tool is stuck on the full pipe, so the files cannot disappear
    // meanwhile. It is recursive because the tool keeps its files in a directory of its own below
    // tmpdir.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tmpdir)) {
        *filesThen += entry.is_regular_file() ? 1 : 0;
    }
    int status = -1;
    if (child > 0) {
        // If no byte came, the state of the child is unknown and SIGKILL makes sure that the
        // waitpid after it returns.
        kill(child, started ? signal : SIGKILL);
        waitpid(child, &status, 0);
    }
    // The read end stays open until the child has been reaped. Closed earlier, the blocked write
    // would fail with a broken pipe, and the tool could end for that reason instead of the signal.
    close(output[0]);
    // The value -1 does not pass WIFEXITED, so the caller's ASSERT also catches a tool that never
    // started writing.
    return started ? status : -1;
}

// Ctrl-C, a kill or a closed terminal: the tool removes its temporary and
// merged files, and its private directory, and exits with 128 + the signal.
TEST_F(ExampleTool, ASignalRemovesEveryTemporaryFileAndEndsWith128PlusIt) {
    // Enough kernels that the table's text is larger than a pipe holds.
    std::string specs;
    // The three examples are repeated under the names k0 to k119, which gives 120 merges from
    // files that already exist.
    for (int k = 0; k < 120; ++k) {
        const char* kernel = exampleKernels[k % 3];
        specs += " k" + std::to_string(k) + "=" + exampleObject(kernel) + ":" + dbg(kernel);
    }
    const std::string many = dir.file("many.container");
    ASSERT_EQ(tool("pack -o " + quoted(many) + specs).status, 0);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        // A new directory for each signal keeps files left behind after one from being counted for
        // the next.
        test_support::TempDir tmpdir;
        std::size_t filesThen = 0;
        const int status = interruptWhileWriting({"show", many}, tmpdir.path(), signal, &filesThen);
        // One merged file per kernel must exist at the moment of the signal. Without this check,
        // the empty directory at the end would prove nothing.
        EXPECT_EQ(filesThen, 120u);
        // The tool has to catch the signal, clean up and exit by itself, which gives 130 for
        // SIGINT, 143 for SIGTERM and 129 for SIGHUP. A process killed by the signal fails here.
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});
    }
}

TEST_F(ExampleTool, MergeGivesTheRowsOfShowAndOfTheMergedLineTable) {
    const auto shown = rowsByHeading(tool("show " + quoted(container())).output);
    for (const char* kernel : exampleKernels) {
        const std::string output = dir.file(std::string(kernel) + ".dbgelf");
        CommandResult merged = tool("merge " + quoted(exampleObject(kernel)) + " " + quoted(dbg(kernel)) + " -o " +
                                    quoted(output));
        ASSERT_EQ(merged.status, 0) << merged.output;
        // merge handles a single kernel and prints its rows under "mappings (...)" rather than
        // under a kernel's name.
        const std::vector<Row> rows = rowsByHeading(merged.output)["mappings"];
        EXPECT_EQ(rows, shown.at(kernel)) << kernel;

        // An independent reader of the merged file sees the same rows.
        const std::vector<Row> table = lineTableRows(output);
        // The sizes are asserted first because the loop indexes both vectors. Comparing row by row
        // then names the first row that differs instead of printing two whole tables.
        ASSERT_EQ(table.size(), rows.size()) << kernel;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(table[i].offset, rows[i].offset) << kernel << " row " << i;
            EXPECT_EQ(table[i].place, rows[i].place) << kernel << " row " << i;
        }

        // This merges again onto the output path that already exists, so overwriting is covered
        // too.
        CommandResult json = toolStdout("merge --json " + quoted(exampleObject(kernel)) + " " + quoted(dbg(kernel)) +
                                        " -o " + quoted(output));
        ASSERT_EQ(json.status, 0);
        EXPECT_EQ(test_support::jsonSyntaxError(json.output), "") << json.output;
        EXPECT_NE(json.output.find("\"output\": \"" + output + "\""), std::string::npos);
    }
}

// --report prints what the library's retention report says of the merge,
// after everything the merge prints without it.
TEST_F(ExampleTool, MergeReportFollowsTheMergeOutput) {
    const std::string elf = exampleObject("particles");
    const std::string output = dir.file("particles.dbgelf");
    const std::string arguments = quoted(elf) + " " + quoted(dbg("particles")) + " -o " + quoted(output);
    // Both runs write to the same path, so any mention of it is identical and the plain output can
    // be an exact prefix of the other.
    CommandResult plain = tool("merge " + arguments);
    CommandResult reported = tool("merge " + arguments + " --report");
    ASSERT_EQ(plain.status, 0) << plain.output;
    ASSERT_EQ(reported.status, 0) << reported.output;
    ASSERT_EQ(reported.output.rfind(plain.output, 0), 0u) << reported.output;

    common::LineMappingList mappings;
    // The merge is done once more in this process, onto the same output file, to get the mappings
    // that the report is measured with. The comparison below therefore also needs the same inputs
    // to give the same result on each run.
    ASSERT_TRUE(merge::mergeDebugInfo(elf.c_str(), dbg("particles").c_str(), output.c_str(),
                                      line_mapper::registerMapVersion, mappings, nullptr, nullptr));
    const diagnostics::RetentionReport report =
        diagnostics::measureRetention(elf, dbg("particles"), output, line_mapper::registerMapVersion, &mappings);
    EXPECT_EQ(reported.output.substr(plain.output.size()), diagnostics::formatRetentionReport(report));
    // Equality alone would hold for two reports that say nothing. Requiring the frame base reason
    // shows that this kernel really does lose something that the report names.
    EXPECT_NE(reported.output.find(diagnostics::retention_reasons::frameBase), std::string::npos) << reported.output;

    CommandResult json = toolStdout("merge --json --report " + arguments);
    ASSERT_EQ(json.status, 0);
    EXPECT_EQ(test_support::jsonSyntaxError(json.output), "") << json.output;
    EXPECT_NE(json.output.find("\"retention\": {"), std::string::npos) << json.output;
    EXPECT_NE(json.output.find("\"reason\": \"" + std::string(diagnostics::retention_reasons::frameBase) + "\""),
              std::string::npos)
        << json.output;
}

TEST_F(ExampleTool, DumpWritesFourFilesPerKernel) {
    const auto shown = rowsByHeading(tool("show " + quoted(container())).output);
    const std::string out = dir.file("dump");
    // dump does not create its target: a missing directory is one of the expected failures further
    // up.
    ASSERT_EQ(runCommand("mkdir " + quoted(out)).status, 0);
    CommandResult dumped = tool("dump " + quoted(container()) + " " + quoted(out));
    ASSERT_EQ(dumped.status, 0) << dumped.output;

    std::vector<std::string> expected;
    for (const char* kernel : exampleKernels) {
        for (const char* suffix : {".dbg", ".dbgelf", ".elf", "_line_mappings.txt"}) {
            expected.push_back(std::string(kernel) + suffix);
        }
        const std::string base = out + "/" + kernel;
        // The two inputs must come out of the container byte for byte, whereas the merged file and
        // the listing are made by the tool.
        EXPECT_EQ(test_support::readFileBytes(base + ".elf"), test_support::readFileBytes(exampleObject(kernel)));
        EXPECT_EQ(test_support::readFileBytes(base + ".dbg"), test_support::readFileBytes(dbg(kernel)));
        const std::string listing = test_support::readFileText(base + "_line_mappings.txt");
        // The listing has one header line and then a line per mapping, so 40 mappings make 41
        // newlines. A last line without its newline would be counted short.
        EXPECT_EQ(static_cast<std::size_t>(std::count(listing.begin(), listing.end(), '\n')),
                  shown.at(kernel).size() + 1)
            << kernel;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(entriesOf(out), expected);

    // A failed read still dumps what it has, and says why it failed.
    const std::string partial = dir.file("partial");
    ASSERT_EQ(runCommand("mkdir " + quoted(partial)).status, 0);
    CommandResult failed = tool("dump " + quoted(brokenContainer()) + " " + quoted(partial));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.output.find("Incorrect magic number"), std::string::npos) << failed.output;
    EXPECT_EQ(entriesOf(partial), expected);
    // Only histogram is damaged, yet the listing of reduce also holds nothing but its header: when
    // the read fails, the mappings of the sound kernels are not dumped either.
    EXPECT_EQ(test_support::readFileText(partial + "/reduce_line_mappings.txt"),
              "Source Line #, Column, File Index, Offset\n");
}

TEST_F(ExampleTool, HostProgramPrintsTheTableShowPrints) {
    const auto shown = rowsByHeading(tool("show " + quoted(container())).output);
    const std::string out = dir.file("host-dump");
    ASSERT_EQ(runCommand("mkdir " + quoted(out)).status, 0);
    CommandResult host = runCommand(std::string(LINEMAP_EXAMPLE_HOST) + " " + quoted(container()) + " " + quoted(out));
    ASSERT_EQ(host.status, 0) << host.output;
    EXPECT_NE(host.output.find("loaded " + std::string(LINEMAP_SHARED_LIBRARY)), std::string::npos);
    EXPECT_NE(host.output.find("3 kernels"), std::string::npos) << host.output;
    EXPECT_NE(host.output.find("debug data dumped into " + out), std::string::npos);
    // The maps compare both headings and rows, so the host must print the same kernels, including
    // any without rows, and not just the same mappings.
    EXPECT_EQ(rowsByHeading(host.output), shown);
    // Three kernels with four files each, the same set that the dump command writes.
    EXPECT_EQ(entriesOf(out).size(), 12u);

    struct Case {
        std::string arguments;
        int status;
        std::string says;
    };
    // The host reads the container with its size: a cut one is refused.
    std::vector<unsigned char> cut = test_support::readFileBytes(container());
    // One missing byte is the smallest cut there is, and it can be noticed only by holding the
    // stated size against what the container claims to hold.
    cut.resize(cut.size() - 1);
    test_support::writeFileBytes(dir.file("cut.container"), cut);
    // Here as in the tool, 1 stands for a failure while working and 2 for a wrong command line.
    // The optional third operand names the library to load, so a missing one fails before any
    // container is read.
    const Case failures[] = {
        {quoted(brokenContainer()) + " " + quoted(out), 1,
         "OclDbgReadDebugInfoSized: -1 (failed): Unable to merge debug info for histogram. Incorrect magic number"},
        {quoted(dir.file("cut.container")) + " " + quoted(out), 1,
         "OclDbgReadDebugInfoSized: -1 (failed): Debug info container is truncated at byte "},
        {quoted(container()) + " " + quoted(dir.file("missing")), 1,
         "OclDbgDumpDebugData: -2 (invalid argument): '" + dir.file("missing") + "' is not an existing directory."},
        {quoted(container()) + " " + quoted(out) + " " + quoted(dir.file("missing.so")), 1, "cannot load"},
        {quoted(container()), 2, "usage: "},
    };
    for (const Case& c : failures) {
        CommandResult run = runCommand(std::string(LINEMAP_EXAMPLE_HOST) + " " + c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments << ":\n" << run.output;
        EXPECT_NE(run.output.find(c.says), std::string::npos) << run.output;
    }
}

TEST(ExampleScript, RunsTheWholeChain) {
    test_support::TempDir dir;
    CommandResult run = runCommand("bash " + quoted(std::string(LINEMAP_SOURCE_DIR) + "/examples/run-example.sh") + " " +
                                   quoted(LINEMAP_BUILD_DIR) + " " + quoted(dir.path()));
    ASSERT_EQ(run.status, 0) << run.output;
    for (const char* kernel : exampleKernels) {
        // "Address" has to follow directly on the heading line. It begins the column titles of the
        // line table, so this shows that llvm-dwarfdump printed a table for the merged file and
        // not an error or nothing.
        EXPECT_NE(run.output.find("== llvm-dwarfdump-14 --debug-line " + std::string(kernel) + ".dbgelf\nAddress"),
                  std::string::npos)
            << kernel << ":\n" << run.output;
    }
    EXPECT_NE(run.output.find("debug data dumped into"), std::string::npos);
}

// What llvm-dwarfdump says of the subprograms with code of a DWARF 2 file,
// in DIE order: the range, and the registers of the locations inside.
struct DumpedFunction {
    uint64_t low = 0;
    uint64_t high = 0;
    std::set<uint64_t> registers;
};

// Reads the dump as a small state machine: a DIE at the top level decides whether the lines after
// it belong to a subprogram, the first low address opens a new entry, and register names are then
// added to the last entry. A subprogram without a low address, such as a declaration, never gets
// an entry.
std::vector<DumpedFunction> dumpedFunctions(const std::string& elf) {
    CommandResult dump = runCommand("llvm-dwarfdump-14 --debug-info " + quoted(elf));
    // llvm-dwarfdump indents by depth: the compile unit has one space after the colon, its
    // children three and deeper DIEs more. Demanding exactly three leaves nested blocks and
    // variables inside the current function.
    static const std::regex topLevelDie(R"(^0x[0-9a-f]{8}:   DW_TAG_(\w+))");
    static const std::regex address(R"(DW_AT_(low|high)_pc\s+\((0x[0-9a-f]+)\))");
    static const std::regex entryValue(R"(DW_OP_(GNU_)?entry_value\([^)]*\))");
    // Covers DW_OP_reg5 and DW_OP_breg5 through group 1, and DW_OP_regx and DW_OP_bregx, which
    // carry the number as an operand, through group 2.
    static const std::regex reg(R"(DW_OP_b?reg(\d+)|DW_OP_b?regx (0x[0-9a-f]+|\d+))");
    std::vector<DumpedFunction> functions;
    bool inSubprogram = false;
    bool haveLow = false;
    bool haveHigh = false;
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, topLevelDie)) {
            inSubprogram = match[1] == "subprogram";
            // Both flags start again for each top-level DIE. Kept from the function before, they
            // would make the next one's range look like that of a nested block and drop it.
            haveLow = haveHigh = false;
            continue;
        }
        if (!inSubprogram) continue;
        // The subprogram's own range comes first; those of nested blocks
        // and inlined calls follow it and are not the function's.
        if (std::regex_search(line, match, address)) {
            if (match[1] == "low" && !haveLow) {
                functions.push_back({std::stoull(match[2], nullptr, 16), 0, {}});
                haveLow = true;
            } else if (match[1] == "high" && haveLow && !haveHigh) {
                functions.back().high = std::stoull(match[2], nullptr, 16);
                haveHigh = true;
            }
            // Lines with an address attribute are done with here, whether they were used or
            // skipped, and are not searched for registers.
            continue;
        }
        // The frame base is no variable; an entry value names the register
        // the caller passed, not one of this function's locations.
        if (!haveLow || line.find("DW_AT_frame_base") != std::string::npos) continue;
        // The entry value is cut out of the line instead of skipping the line, because a location
        // list can name real registers beside it. "DW_OP_entry_value(DW_OP_reg3),
        // DW_OP_stack_value" leaves no register at all.
        const std::string ops = std::regex_replace(line, entryValue, "");
        for (auto it = std::sregex_iterator(ops.begin(), ops.end(), reg); it != std::sregex_iterator(); ++it) {
            const std::string number = (*it)[1].matched ? (*it)[1].str() : (*it)[2].str();
            // Base 0 lets the prefix decide, so "5" is read as decimal and "0x21" as 33. The set
            // drops the repeats that several variables in one register cause.
            functions.back().registers.insert(std::stoull(number, nullptr, 0));
        }
    }
    return functions;
}

// Unlike lineTableRows, this keeps the rows that end a sequence, and it needs no file names: the
// caller only asks which addresses have a row.
std::set<uint64_t> lineAddresses(const std::string& elf) {
    std::set<uint64_t> addresses;
    CommandResult dump = runCommand("llvm-dwarfdump-14 --debug-line " + quoted(elf));
    static const std::regex row(R"(^0x([0-9a-f]{16}) )");
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, row)) addresses.insert(std::stoull(match[1], nullptr, 16));
    }
    return addresses;
}

// The file name depends on the version alone, so a second call with the same directory and version
// overwrites the first file. That suits the callers, which work on the returned records and not on
// the file. It uses the older option spelling --version.
finalizer_debug_info::FunctionRecordList fakeRecords(const test_support::TempDir& dir, const std::string& elf,
                                                     int version) {
    const std::string out = dir.file("fake" + std::to_string(version) + ".dbg");
    CommandResult made =
        tool("fake-finalizer " + quoted(elf) + " -o " + quoted(out) + " --version " + std::to_string(version));
    EXPECT_EQ(made.status, 0) << made.output;
    finalizer_debug_info::FunctionRecordList records;
    finalizer_debug_info::readFinalizerDebugInfo(out, records, 31);
    return records;
}

// The parameter is the format version of the file to write.
class FakeFinalizer : public testing::TestWithParam<int> {};

// An optimised kernel: a helper and a kernel, variables in registers and in
// location lists.
TEST_P(FakeFinalizer, FollowsTheDocumentedLayout) {
    const int version = GetParam();
    const std::string elf = fixture("accumulate_g2_O2.o");
    test_support::TempDir dir;
    const finalizer_debug_info::FunctionRecordList records = fakeRecords(dir, elf, version);
    const std::vector<DumpedFunction> functions = dumpedFunctions(elf);
    const std::set<uint64_t> rows = lineAddresses(elf);
    // The records and the dumped functions are paired by index below, so both must have the same
    // length and the same DIE order.
    ASSERT_EQ(records.size(), 2u);
    ASSERT_EQ(functions.size(), 2u);
    EXPECT_EQ(records[0].name, "scale");
    EXPECT_EQ(records[1].name, "accumulate");

    uint64_t expectedBase = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& record = records[i];
        const DumpedFunction& function = functions[i];
        const uint64_t size = function.high - function.low;
        SCOPED_TRACE(record.name);
        EXPECT_EQ(record.baseOffset, expectedBase);
        // A function's native code is taken as twice its size, and the next function starts at the
        // 0x100 boundary strictly after its end. A size of 0x90 at base 0 ends at 0x120 and gives
        // 0x200. A size of 0x80 ends exactly at 0x100 and also gives 0x200, so there is always a
        // gap.
        expectedBase = (record.baseOffset + 2 * size) / 0x100 * 0x100 + 0x100;

        // The map starts with both ends of the function, and each line row inside adds its offset
        // and the double of it. With size 0x40 and a row at 0x10 it holds 0 to 0, 0x10 to 0x20 and
        // 0x40 to 0x80.
        finalizer_debug_info::TranslationMap expected = {{0, 0}, {static_cast<uint32_t>(size), 2 * size}};
        for (uint64_t row : rows) {
            // The upper bound is inclusive, and a row at function.high yields the same pair as the
            // end entry already there.
            if (row >= function.low && row <= function.high) {
                expected.assign(static_cast<uint32_t>(row - function.low), 2 * (row - function.low));
            }
        }
        EXPECT_EQ(record.offsetMap, expected);
        EXPECT_EQ(record.indexMap, expected);

        // With no registers, the loop below would pass without checking anything.
        ASSERT_FALSE(function.registers.empty());
        for (uint64_t reg : function.registers) {
            const auto* entries = record.registerMap.lookup("V" + std::to_string(reg));
            ASSERT_NE(entries, nullptr) << reg;
            ASSERT_EQ(entries->size(), 1u) << reg;
            EXPECT_EQ(entries->front().location.reg, reg + 32);
            EXPECT_EQ(entries->front().location.isMemory, 0);
            EXPECT_EQ(entries->front().start, 0u);
            // The end of the range is expected only from version 2 on and is 0 in version 1. It is
            // counted in the front end's offsets, so it equals size and not 2 * size.
            EXPECT_EQ(entries->front().end, version == 1 ? 0 : size);
        }
        // The memory entry belongs to the register after the highest one in use, with 16 passed
        // over: a highest register of 5 gives V6, and 15 gives V17. rbegin() is the largest
        // because the set is ordered.
        const uint64_t memoryRegister = *function.registers.rbegin() + 1;
        const auto* memory = record.registerMap.lookup("V" + std::to_string(memoryRegister == 16 ? 17 : memoryRegister));
        ASSERT_NE(memory, nullptr);
        EXPECT_EQ(memory->back().location.isMemory, 1);
        EXPECT_EQ(memory->back().location.memoryOffset, 0x40u);

        const auto& frame = record.callFrame;
        EXPECT_TRUE(record.subroutines.empty());
        // Only version 3 carries call frame data. Older files must read back with none, and the
        // remaining checks are skipped for them.
        if (version < 3) {
            EXPECT_FALSE(frame.hasFramePointer);
            EXPECT_TRUE(frame.saveMap.empty());
            continue;
        }
        ASSERT_TRUE(frame.hasFramePointer);
        ASSERT_EQ(frame.framePointerIntervals.size(), 1u);
        EXPECT_EQ(frame.framePointerIntervals[0].start, 0u);
        // The interval is counted in native offsets from the start of the function, hence twice
        // the size.
        EXPECT_EQ(frame.framePointerIntervals[0].end, 2 * size);
        EXPECT_EQ(frame.framePointerIntervals[0].location.reg, 1);
        ASSERT_EQ(frame.saveMap.size(), 1u);
        // This key includes the function's base offset, whereas the frame pointer interval above
        // starts from 0 for each function. For the second record the two therefore differ.
        EXPECT_EQ(frame.saveMap.begin()->first, record.baseOffset + 8);
        ASSERT_EQ(frame.saveMap.begin()->second.size(), 1u);
        const auto& save = frame.saveMap.begin()->second[0];
        // The low five bits are shifted away, so values from 64 to 95 pass as 2.
        EXPECT_EQ(save.regOffset >> 5, 2);
        EXPECT_NE(save.inRegister, 0);
        EXPECT_EQ(save.reg, 127);
    }
}

// The generator names the cases Version1 to Version3, so a failure says which format it concerns
// instead of giving an index.
INSTANTIATE_TEST_SUITE_P(Versions, FakeFinalizer, testing::Values(1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) { return "Version" + std::to_string(info.param); });

// The tool walks DIE trees of any depth without exhausting its stack:
// 100,000 nested blocks, which the library itself refuses.
TEST(OclLinemapTool, FakeFinalizerWalksNestingOfAnyDepth) {
    test_support::TempDir dir;
    const CommandResult run =
        tool("fake-finalizer " + quoted(fixture("deep_nesting.o")) + " -o " + quoted(dir.file("deep.dbg")));
    // A stack overflow would end the tool by a signal, so status 0 shows that the walk came to its
    // end. The summary line also fixes 3 as the default version.
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("version 3, 0 functions"), std::string::npos) << run.output;
}

// One kernel's file: the named records alone, in DIE order whatever the
// order of the names, each as the full file has it but placed from 0.
TEST(FakeFinalizerFunctions, KeepsTheNamedRecordsPlacedFromZero) {
    test_support::TempDir dir;
    const std::string elf = fixture("accumulate_g2_O2.o");
    const auto all = fakeRecords(dir, elf, 3);
    ASSERT_EQ(all.size(), 2u);
    const std::string out = dir.file("one.dbg");
    struct Case {
        const char* names;
        std::vector<std::size_t> kept;  // indices into `all`
    };
    // The third case names the functions against DIE order and still expects {0, 1}. The last
    // names one twice and expects a single record.
    const Case cases[] = {{"accumulate", {1}}, {"scale", {0}}, {"accumulate,scale", {0, 1}}, {"scale,scale", {0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.names);
        CommandResult made = tool("fake-finalizer " + quoted(elf) + " -o " + quoted(out) + " --functions " + c.names);
        ASSERT_EQ(made.status, 0) << made.output;
        finalizer_debug_info::FunctionRecordList records;
        finalizer_debug_info::readFinalizerDebugInfo(out, records, 31);
        ASSERT_EQ(records.size(), c.kept.size());
        EXPECT_EQ(records[0].baseOffset, 0u);
        for (std::size_t i = 0; i < records.size(); ++i) {
            const auto& full = all[c.kept[i]];
            EXPECT_EQ(records[i].name, full.name);
            EXPECT_EQ(records[i].offsetMap, full.offsetMap);
            EXPECT_EQ(records[i].registerMap.entries().size(), full.registerMap.entries().size());
            // With both functions kept, the first starts at 0 as it does in the full file, so the
            // second must land on the same base as there. The cases with one record are covered by
            // the check for 0 above.
            if (i > 0) {
                EXPECT_EQ(records[i].baseOffset, full.baseOffset);
            }
        }
    }
}

TEST(FakeFinalizerOfDwarf4, TakesHighPcAsAnOffset) {
    // The same kernel in DWARF 4, where DW_AT_high_pc is a length: every
    // function must end where it ends in DWARF 2.
    test_support::TempDir dir;
    const auto dwarf2 = fakeRecords(dir, fixture("accumulate_g2_O2.o"), 3);
    // Writes over the file that the call before it produced, whose records have already been read.
    const auto dwarf4 = fakeRecords(dir, fixture("accumulate_g4_O2.o"), 3);
    ASSERT_EQ(dwarf2.size(), dwarf4.size());
    for (std::size_t i = 0; i < dwarf2.size(); ++i) {
        EXPECT_EQ(dwarf4[i].name, dwarf2[i].name);
        EXPECT_EQ(dwarf4[i].baseOffset, dwarf2[i].baseOffset);
        // The last key of the ordered map is the size of the function. If the length were read as
        // an address, a function at 0x40 with length 0x30 would seem to end at 0x30, before its
        // own start, and this key would differ.
        EXPECT_EQ(dwarf4[i].offsetMap.rbegin()->first, dwarf2[i].offsetMap.rbegin()->first) << dwarf2[i].name;
    }
}

// Every spelling of an option that a getopt reader accepts, and standard
// input and output for "-", give the very file that "-o FILE" gave.
TEST_F(ExampleTool, OptionSpellingsAndStandardStreamsWriteTheSameFile) {
    const std::string elf = quoted(exampleObject("reduce"));
    // SetUp wrote this file without naming a version, so the cases that ask for version 3 also
    // confirm that 3 is the default.
    const std::vector<unsigned char> expected = test_support::readFileBytes(dbg("reduce"));
    const std::string out = dir.file("spelled.dbg");
    const std::string ff = std::string(LINEMAP_TOOL) + " fake-finalizer ";
    // The operand stands before, between and after the options, and "--" ends them. "--form" is
    // long enough to rule out --functions, unlike the "--f" that the usage test expects to be
    // refused.
    const std::string cases[] = {
        ff + elf + " -o" + quoted(out),
        ff + elf + " --output=" + quoted(out),
        ff + elf + " --output " + quoted(out),
        ff + elf + " --out=" + quoted(out) + " --form 3",  // prefixes that name one option alone
        ff + "-o " + quoted(out) + " --format-version 3 " + elf,
        ff + elf + " --version=3 -o " + quoted(out),
        ff + "-o " + quoted(out) + " -- " + elf,
        ff + "- -o " + quoted(out) + " < " + elf,
        // Its summary goes to standard error, kept out of the file.
        "{ " + ff + elf + " -o - 2>/dev/null; } > " + quoted(out),
    };
    for (const std::string& command : cases) {
        // Without the removal, a command that wrote nothing would pass on the file left by the one
        // before it.
        std::filesystem::remove(out);
        CommandResult run = runCommand(command);
        ASSERT_EQ(run.status, 0) << command << ":\n" << run.output;
        EXPECT_EQ(test_support::readFileBytes(out), expected) << command;
    }
}

TEST_F(ExampleTool, ContainersTravelThroughPipes) {
    const std::string shown = tool("show " + quoted(container())).output;
    std::string specs;
    for (const char* kernel : exampleKernels) {
        specs += " " + std::string(kernel) + "=" + exampleObject(kernel) + ":" + dbg(kernel);
    }
    // The container on standard output, its summary on standard error.
    CommandResult piped = runCommand("{ " + std::string(LINEMAP_TOOL) + " pack -o -" + specs + " 2>/dev/null | " +
                                     LINEMAP_TOOL + " show -; }");
    // A pipeline has the status of its last command, here show. A pack that fails is noticed
    // through show refusing its input, or through the comparison that follows.
    ASSERT_EQ(piped.status, 0) << piped.output;
    EXPECT_EQ(piped.output, shown);

    // "--" lets an operand start with '-'.
    std::filesystem::copy_file(container(), dir.file("-odd.container"));
    // The directory is changed so that the operand itself can begin with '-', as a full path never
    // would. The path of the tool must therefore hold from any directory.
    CommandResult dashed = runCommand("cd " + quoted(dir.path()) + " && " + LINEMAP_TOOL + " show -- -odd.container");
    ASSERT_EQ(dashed.status, 0) << dashed.output;
    EXPECT_EQ(dashed.output, shown);

    // An ELF file from standard input merges as the file does.
    const std::string merged = dir.file("reduce.dbgelf");
    CommandResult fromFile = tool("merge " + quoted(exampleObject("reduce")) + " " + quoted(dbg("reduce")) + " -o " +
                                  quoted(merged));
    CommandResult fromPipe = tool("merge - " + quoted(dbg("reduce")) + " -o " + quoted(merged) + " < " +
                                  quoted(exampleObject("reduce")));
    ASSERT_EQ(fromPipe.status, 0) << fromPipe.output;
    // Both merges write to the same path, so the printed text can be compared in full. Only the
    // way the ELF file comes in differs.
    EXPECT_EQ(fromPipe.output, fromFile.output);
}

// A merge that succeeds but keeps nothing to map says why on standard error
// and still exits with 0; one that keeps mappings says nothing there.
TEST(OclLinemapTool, MergeWarnsWhenItKeepsNothingToMap) {
    test_support::TempDir dir;
    const auto fake = [&dir](const std::string& elf) {
        const std::string out = dir.file(std::filesystem::path(elf).stem().string() + ".dbg");
        EXPECT_EQ(tool("fake-finalizer " + quoted(elf) + " -o " + quoted(out)).status, 0) << elf;
        return out;
    };
    const std::string vardoOnly = dir.file("vardo_only.dbg");
    // Written with the library's own writer because the tool fills both tables. The names are
    // those of reduce's functions, so matching by name succeeds and the missing index table is the
    // only reason left for mapping nothing.
    finalizer_debug_info::FinalizerFileWriter records(3);
    records.function("load_or_zero", 0).offset(0, 0).offset(16, 32);
    records.function("reduce", 0x100).offset(0, 0).offset(16, 32);
    records.writeTo(vardoOnly);
    struct Case {
        std::string elf;
        std::string finalizer;
        std::string warning;  // "" for none
    };
    // The cases go from the earliest cause to the latest: no compilation unit, no function with
    // code, no line rows, names that do not match, and records that match but lack the needed
    // table. The last one merges properly and must stay silent.
    const Case cases[] = {
        {fixture("empty_debug_info.o"), fake(fixture("empty_debug_info.o")),
         "found no DWARF: the ELF file holds no compilation unit"},
        {fixture("attribute_forms.o"), fake(fixture("attribute_forms.o")),
         "found no DWARF function with code in the ELF file: nothing to map"},
        {fixture("dwarf3_locations.o"), fake(fixture("dwarf3_locations.o")),
         "found no line mapping: the matched functions keep no line row (compile the kernel with -g, which writes "
         "them)"},
        {exampleObject("histogram"), fake(exampleObject("reduce")),
         "matched no function: none of the finalizer file's functions (load_or_zero, reduce) is a function of the "
         "DWARF (luminance_bin, histogram)"},
        // Names that match, but records placed only for Vardo C input.
        {exampleObject("reduce"), vardoOnly, "matched no function: the finalizer file's records of load_or_zero, "
         "reduce place none of their code: each lacks the table that places the front end's code (the index "
         "table for clang, the offset table for Vardo C)"},
        {exampleObject("reduce"), fake(exampleObject("reduce")), ""},
    };
    // The stand-in writer says so when it writes a file nothing can match.
    for (const std::string& elf : {fixture("attribute_forms.o"), exampleObject("reduce")}) {
        const std::string out = dir.file("check.dbg");
        const bool none = elf == fixture("attribute_forms.o");
        CommandResult written = toolStderr("fake-finalizer " + quoted(elf) + " -o " + quoted(out));
        EXPECT_EQ(written.status, 0);
        // Comparing the entire stream means that the good object must cause no output at all, not
        // merely no warning of this kind.
        EXPECT_EQ(written.output, none ? "ocl-linemap fake-finalizer: warning: '" + out + "': holds no function: '" +
                                             elf + "' has no DWARF function with code, so nothing merged with it "
                                             "can be mapped\n"
                                       : "");
    }
    for (const Case& c : cases) {
        const std::string arguments =
            "merge " + quoted(c.elf) + " " + quoted(c.finalizer) + " -o " + quoted(dir.file("out.dbgelf"));
        CommandResult errors = toolStderr(arguments);
        EXPECT_EQ(errors.status, 0) << c.elf << ":\n" << errors.output;
        // The exact comparison allows one warning and nothing else, so a merge with several
        // symptoms has to settle on a single cause.
        EXPECT_EQ(errors.output, c.warning.empty() ? "" : "ocl-linemap merge: warning: " + c.warning + "\n") << c.elf;
    }
}

// One container with a kernel for each way a merge goes wrong, and one that
// merges: every kernel is tried, each failure named with its hint.
TEST_F(ExampleTool, DiagnoseMergesEveryKernelAndHintsAtTheCause) {
    const std::string twoFunctions = dir.file("two_functions.dbg");
    ASSERT_EQ(tool("fake-finalizer " + quoted(fixture("two_functions.o")) + " -o " + quoted(twoFunctions)).status, 0);
    // Called for the broken.dbg it writes. The container it returns is not needed here.
    brokenContainer();
    const std::string reduceDbg = dbg("reduce");
    // The specs are not in alphabetical order, since histogram and nodwarf come before empty,
    // while the expected output is sorted by name. The kernels particles and stranger pair sound
    // files that do not belong together, which merges without an error but maps nothing.
    const std::string specs = " histogram=" + exampleObject("histogram") + ":" + dir.file("broken.dbg") +
                              " nodwarf=" + fixture("no_dwarf.o") + ":" + reduceDbg +
                              " empty=" + fixture("empty_debug_info.o") + ":" + reduceDbg +
                              " particles=" + exampleObject("particles") + ":" + reduceDbg +
                              " producer=" + fixture("unsupported_producer.o") + ":" + reduceDbg +
                              " reduce=" + exampleObject("reduce") + ":" + reduceDbg +
                              " stranger=" + exampleObject("histogram") + ":" + twoFunctions;
    const std::string mixed = dir.file("mixed.container");
    ASSERT_EQ(tool("pack -o " + quoted(mixed) + specs).status, 0);
    // The count comes from the sound container: packing reduce beside broken kernels must not
    // change its result.
    const std::size_t reduceRows = rowsByHeading(tool("show " + quoted(container())).output).at("reduce").size();

    CommandResult run = toolStdout("diagnose " + quoted(mixed));
    // One kernel with an error is enough for status 1, even though others merged. "ok (0
    // mappings)" is not an error in itself and only earns a hint.
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output,
              "empty: ok (0 mappings)\n"
              "  hint: found no DWARF: the ELF file holds no compilation unit\n"
              "histogram: error: Unable to merge debug info for histogram. Incorrect magic number\n"
              "  hint: the finalizer blob starts with 0x00000000, not the magic of format version 1, 2 or 3 "
              "(0xdeadd00e, 0xdeadd00f, 0xdeadd010): it is no finalizer debug-info file, or a damaged one\n"
              "nodwarf: error: Unable to merge debug info for nodwarf. No Dwarf information in input file\n"
              "  hint: the ELF image holds no DWARF: compile the kernel with -g\n"
              "particles: ok (0 mappings)\n"
              "  hint: the finalizer file names the functions of kernel reduce (load_or_zero, reduce): it looks like "
              "reduce's finalizer file, packed with particles's ELF image\n"
              "producer: error: Unable to merge debug info for producer. Unsupported compiler version\n"
              "  hint: only DWARF written by clang or the Vardo C compiler is accepted; this one's producer is "
              "\"GNU C17 12.2.0 -g\"\n"
              "reduce: ok (" + std::to_string(reduceRows) + " mappings)\n"
              "stranger: ok (0 mappings)\n"
              "  hint: no function of the finalizer file (f, g) is a function of the DWARF (histogram, "
              "luminance_bin)\n");

    CommandResult json = toolStdout("diagnose --json - < " + quoted(mixed));
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(test_support::jsonSyntaxError(json.output), "") << json.output;
    EXPECT_NE(json.output.find("\"name\": \"histogram\",\n      \"status\": \"error\",\n      \"mappings\": 0,\n"
                               "      \"error\": \"Unable to merge debug info for histogram. Incorrect magic number\""),
              std::string::npos)
        << json.output;

    // A container that reads: every kernel ok, with show's counts, and 0.
    CommandResult good = toolStdout("diagnose " + quoted(container()));
    EXPECT_EQ(good.status, 0);
    std::string expected;
    // The map runs in name order, which is also the order in which diagnose lists the kernels.
    for (const auto& [kernel, rows] : rowsByHeading(tool("show " + quoted(container())).output)) {
        expected += kernel + ": ok (" + std::to_string(rows.size()) + " mappings)\n";
    }
    EXPECT_EQ(good.output, expected);
}

// Each offset brings its own leading space, so the list can be appended straight to a command: {0,
// 26} gives " 0x0 0x1a". The set makes the order ascending and free of repeats, and
// symbolizerAnswers relies on the same order to pair answers with offsets.
std::string hexList(const std::set<uint64_t>& offsets) {
    std::string list;
    for (uint64_t offset : offsets) {
        std::ostringstream hex;
        hex << std::hex << offset;
        list += " 0x" + hex.str();
    }
    return list;
}

// llvm-symbolizer's answers for the offsets of a merged file, in lookup's
// words: "0xOFFSET: FUNCTION at PLACE" and, for each frame that the code was
// inlined into, " (inlined by) FUNCTION at PLACE".
std::string symbolizerAnswers(const std::string& merged, const std::set<uint64_t>& offsets, bool inlines) {
    CommandResult symbolized = runCommand(std::string("llvm-symbolizer-14 ") + (inlines ? "" : "--no-inlines ") +
                                          "--obj=" + quoted(merged) + hexList(offsets));
    EXPECT_EQ(symbolized.status, 0) << symbolized.output;
    std::istringstream answers(symbolized.output);
    std::string expected;
    // The answers carry no offset of their own here, so they are matched by position: the n-th
    // block of output belongs to the n-th offset.
    for (uint64_t offset : offsets) {
        std::ostringstream head;
        head << "0x" << std::hex << offset << ": ";
        // Frames of two lines each, up to the blank line that ends the answer.
        for (std::string function, place; std::getline(answers, function) && !function.empty();) {
            std::getline(answers, place);
            expected += head.str() + function + " at " + place + "\n";
            // From the second frame of an answer on, this prefix replaces the offset. An inlined
            // helper at 0x20 reads "0x20: helper at a.cl:3:5" and then " (inlined by) outer at
            // a.cl:9:1". The stream is made anew for the next offset.
            head.str(" (inlined by) ");
        }
    }
    return expected;
}

// Every mapping of the kernel, just past each, 0x11 past each (gaps between
// functions) and far past the code.
std::set<uint64_t> offsetsAround(const std::vector<Row>& rows) {
    std::set<uint64_t> offsets = {0x10000};
    // A row at 0x40 adds 0x40, 0x41 and 0x51. Offsets that coincide with those of a neighbouring
    // row are merged by the set.
    for (const Row& row : rows) offsets.insert({row.offset, row.offset + 1, row.offset + 0x11});
    return offsets;
}

// lookup answers as llvm-symbolizer answers from the merged file: at every
// mapping, just past it, in the gaps between functions and past the end.
TEST_F(ExampleTool, LookupAnswersAsTheSymbolizerDoes) {
    const auto shown = rowsByHeading(tool("show " + quoted(container())).output);
    for (const char* kernel : exampleKernels) {
        SCOPED_TRACE(kernel);
        const std::set<uint64_t> offsets = offsetsAround(shown.at(kernel));
        const std::string list = hexList(offsets);
        const std::string merged = dir.file(std::string(kernel) + ".dbgelf");
        // lookup works from the container and does not need this file. It is made for
        // llvm-symbolizer, which gives the independent answer.
        ASSERT_EQ(tool("merge " + quoted(exampleObject(kernel)) + " " + quoted(dbg(kernel)) + " -o " + quoted(merged))
                      .status,
                  0);
        // -O0 inlines nothing: both readings are one frame each.
        for (const bool inlines : {true, false}) {
            CommandResult looked =
                toolStdout("lookup " + quoted(container()) + " " + kernel + list + (inlines ? "" : " --no-inlines"));
            ASSERT_EQ(looked.status, 0) << looked.output;
            EXPECT_EQ(looked.output, symbolizerAnswers(merged, offsets, inlines));
            // Past the code something must be unanswered, or the test shows nothing.
            EXPECT_NE(looked.output.find("0x10000: ?? at ??:0:0\n"), std::string::npos);
        }

        CommandResult json = toolStdout("lookup --json " + quoted(container()) + " " + kernel + list);
        ASSERT_EQ(json.status, 0);
        EXPECT_EQ(test_support::jsonSyntaxError(json.output), "") << json.output;
        std::size_t answered = 0;
        // Counts the answers by the text that opens each one, moving on by one character after a
        // find. There must be exactly one per offset, including those past the code.
        for (std::size_t at = json.output.find("{\"offset\": "); at != std::string::npos;
             at = json.output.find("{\"offset\": ", at + 1)) {
            ++answered;
        }
        EXPECT_EQ(answered, offsets.size());
    }
}

// Optimised kernels whose helpers are inlined, some over several ranges:
// every frame of every answer is llvm-symbolizer's, innermost first.
TEST(OclLinemapTool, LookupGivesInlinedFramesAsTheSymbolizerDoes) {
    test_support::TempDir dir;
    // Gathered over all fixtures, since a single one may have no inlined call at the offsets
    // tried.
    bool sawInlined = false;
    for (const char* name : {"saxpy_g4_O2", "accumulate_g2_O2", "particles_g4_O2", "reduce_g5_O3", "histogram_g3_O2",
                             "out_of_line_copy_g4_O2"}) {
        SCOPED_TRACE(name);
        const std::string elf = fixture(std::string(name) + ".o");
        const std::string finalizer = dir.file(std::string(name) + ".dbg");
        const std::string container = dir.file(std::string(name) + ".container");
        const std::string merged = dir.file(std::string(name) + ".dbgelf");
        ASSERT_EQ(tool("fake-finalizer " + quoted(elf) + " -o " + quoted(finalizer)).status, 0);
        ASSERT_EQ(tool("pack -o " + quoted(container) + " k=" + elf + ":" + finalizer).status, 0);
        // This one run does two jobs: it writes the merged file for llvm-symbolizer, and its
        // printed rows supply the offsets to ask for.
        const std::string mergedRows = toolStdout("merge " + quoted(elf) + " " + quoted(finalizer) + " -o " + quoted(merged)).output;
        const std::set<uint64_t> offsets = offsetsAround(rowsByHeading(mergedRows).at("mappings"));
        const std::string expected = symbolizerAnswers(merged, offsets, true);
        CommandResult looked = toolStdout("lookup " + quoted(container) + " k" + hexList(offsets));
        ASSERT_EQ(looked.status, 0) << looked.output;
        EXPECT_EQ(looked.output, expected);
        sawInlined = sawInlined || expected.find(" (inlined by) ") != std::string::npos;

        // The same offsets, one a line on standard input, give the same answers.
        std::string lines;
        // substr(1) drops the space that hexList puts first, which leaves lines such as "0x40".
        for (uint64_t offset : offsets) lines += hexList({offset}).substr(1) + "\n";
        test_support::writeFileBytes(dir.file("offsets"), std::vector<unsigned char>(lines.begin(), lines.end()));
        // Without OFFSET operands, lookup takes the offsets from standard input, and the result
        // must not depend on the way they came.
        CommandResult streamed = toolStdout("lookup " + quoted(container) + " k < " + quoted(dir.file("offsets")));
        EXPECT_EQ(streamed.status, 0);
        EXPECT_EQ(streamed.output, expected);
    }
    EXPECT_TRUE(sawInlined) << "no fixture inlines a call where it is looked up";
}

// Offsets on standard input are answered one by one, as each line arrives:
// the answer to the first is out while the second is not yet written.
TEST(OclLinemapTool, LookupAnswersEachOffsetFromStandardInputAtOnce) {
    test_support::TempDir dir;
    const std::string elf = fixture("saxpy_g4_O2.o");
    const std::string finalizer = dir.file("s.dbg");
    const std::string container = dir.file("s.container");
    ASSERT_EQ(tool("fake-finalizer " + quoted(elf) + " -o " + quoted(finalizer)).status, 0);
    ASSERT_EQ(tool("pack -o " + quoted(container) + " s=" + elf + ":" + finalizer).status, 0);
    const std::string in = dir.file("in");
    const std::string out = dir.file("out");
    // A named pipe lets the writer decide when each line arrives, which a regular file cannot do.
    ASSERT_EQ(runCommand("mkfifo " + quoted(in)).status, 0);
    // The writer holds the pipe open until the first answer is in the output.
    const std::string script = "( exec 3>" + quoted(in) + "; echo 0x0 >&3; "
                               "for i in $(seq 200); do [ -s " + quoted(out) + " ] && break; sleep 0.05; done; "
                               "cp " + quoted(out) + " " + quoted(dir.file("early")) + "; echo zz >&3; echo 0x3000 >&3 ) & " +
                               LINEMAP_TOOL + " lookup --json " + quoted(container) + " s < " + quoted(in) + " > " +
                               quoted(out) + " 2>" + quoted(dir.file("err")) + "; status=$?; wait; exit $status";
    // The writer keeps the pipe open through descriptor 3, so lookup sees no end of input after
    // the first line. It polls for output up to 200 times at 0.05 s, about ten seconds, copies
    // what is there to "early" and only then sends the rest. If answers were held back until the
    // end, "early" would be empty. The final wait lets the writer finish before the files are
    // read, and the saved status is that of lookup.
    CommandResult run = runCommand(script);
    EXPECT_EQ(run.status, 1) << run.output;  // the line that is no offset
    const std::string early = test_support::readFileText(dir.file("early"));
    EXPECT_NE(early.find("{\"offset\": 0, "), std::string::npos) << early;
    // JSON gives offsets in decimal, so 12288 is the 0x3000 that was sent last. It must not appear
    // in the early copy.
    EXPECT_EQ(early.find("12288"), std::string::npos) << early;
    const std::string all = test_support::readFileText(out);
    // The line "zz" came before this offset, so a bad line raises the exit status but does not
    // stop the reading. An offset outside the code gets empty names and zeros rather than being
    // left out.
    EXPECT_NE(all.find("{\"offset\": 12288, \"function\": \"\", \"file\": \"\", \"line\": 0, \"column\": 0, "
                       "\"callers\": []}"),
              std::string::npos)
        << all;
    // The bad line is reported on standard error only, which keeps the answers on standard output
    // parseable.
    EXPECT_EQ(test_support::readFileText(dir.file("err")),
              "ocl-linemap lookup: error: '-': not a hexadecimal native offset: zz\n");
}

}  // namespace
