#include "support/dwarf_oracles.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>
#include <sys/wait.h>

namespace test_support {
namespace {

// The finalized code numbers its registers past the 1024 that readelf keeps
// room for (sub-registers reach 1278).
const char* const readelfTolerated = "Unfeasibly large register number";
// Each CIE's augmentation string is its function's name, which the debugger
// reads back; general-purpose readers stop at it.
const char* const dwarfdumpTolerated = "DW_DLE_FRAME_AUGMENTATION_UNKNOWN";
// Line rows hold native offsets, while .text keeps the front end's bytes and
// size by design: dwarfdump checks rows against the code sections, so a row
// where native code outgrows the front end's is "outside a valid .text
// range". Its checks of lists against the units' own ranges stay.
const std::regex rowPastText(
    R"(DWARF CHECK: \.debug_line: Address 0x[0-9a-fA-F]+ outside a valid \.text range \*\*\*)");

// A subprogram's offset into .debug_frame is written in four bytes
// (data4), the size libdwarf classes as a frame pointer in a DWARF 2 unit;
// dwarfdump's form-size check takes it for a constant that would fit in
// fewer.
const std::regex fdeOffsetSize(R"(DWARF CHECK: DW_AT_MIPS_fde: [0-9]+ wasted byte\(s\) \*\*\*)");

std::string quotedPath(const std::string& path) { return "'" + path + "'"; }

// dwarfdump's complaint lines, without its summaries of them.
std::vector<std::string> dwarfdumpComplaints(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        const bool complaint = line.find("DWARF CHECK:") != std::string::npos || line.rfind("ERROR:", 0) == 0 ||
                               line.find("dwarfdump ERROR") != std::string::npos;
        const bool tolerated =
            line.find(dwarfdumpTolerated) != std::string::npos || std::regex_search(line, rowPastText) ||
            std::regex_search(line, fdeOffsetSize);
        if (complaint && !tolerated) lines.push_back(line);
    }
    return lines;
}

}  // namespace

CommandResult runCommand(const std::string& command) {
    CommandResult result;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0) result.output.append(buffer.data(), n);
    int status = ::pclose(pipe.release());
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string independentReadersComplain(const std::string& elfPath) {
    const std::string quoted = "'" + elfPath + "'";
    CommandResult verify = runCommand("llvm-dwarfdump-14 --verify " + quoted);
    if (verify.status != 0) return "llvm-dwarfdump --verify:\n" + verify.output;
    CommandResult readelf = runCommand("readelf --debug-dump=info,line,loc " + quoted);
    if (readelf.status != 0 || readelf.output.find("Warning") != std::string::npos ||
        readelf.output.find("Error") != std::string::npos)
        return "readelf:\n" + readelf.output;
    // The register-number complaint is expected, any other is not.
    CommandResult frames = runCommand("readelf --debug-dump=frames " + quoted + " 2>&1 | grep -v '" +
                                      readelfTolerated + "'");
    if (frames.output.find("Warning") != std::string::npos || frames.output.find("Error") != std::string::npos)
        return "readelf frames:\n" + frames.output;
    // The augmentation complaint, and dwarfdump's count of it, are expected.
    CommandResult dwarfdump = runCommand("dwarfdump -a " + quoted + " 2>&1 | grep -v -e " + dwarfdumpTolerated +
                                         " -e 'DWARF errors reported'");
    if (dwarfdump.output.find("ERROR") != std::string::npos) return "dwarfdump:\n" + dwarfdump.output;
    return "";
}

bool haveCommand(const std::string& name) { return runCommand("command -v " + quotedPath(name)).status == 0; }

bool readersRequired() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::string(ci) == "true";
}

std::string llvmVerifyComplains(const std::string& elfPath) {
    CommandResult verify = runCommand("llvm-dwarfdump-14 --verify " + quotedPath(elfPath));
    return verify.status == 0 ? "" : verify.output;
}

std::string readelfComplains(const std::string& elfPath) {
    // Its warnings and errors go to the error stream; the dump itself is not wanted.
    CommandResult dump = runCommand("{ readelf --debug-dump " + quotedPath(elfPath) + " 2>&1 >/dev/null; }");
    std::string complaints;
    std::istringstream lines(dump.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(readelfTolerated) == std::string::npos) complaints += line + "\n";
    }
    if (complaints.empty() && dump.status != 0) complaints = "exit status " + std::to_string(dump.status) + "\n";
    return complaints;
}

std::string dwarfdumpChecksComplain(const std::string& elfPath, const std::string& inputPath) {
    CommandResult checked = runCommand("dwarfdump -ka " + quotedPath(elfPath));
    const std::vector<std::string> ofInput =
        dwarfdumpComplaints(runCommand("dwarfdump -ka " + quotedPath(inputPath)).output);
    const std::set<std::string> inherited(ofInput.begin(), ofInput.end());
    // One line per kind of complaint: the same check fires for every DIE or
    // row, differing only in the numbers it names.
    std::vector<std::string> kinds;
    std::map<std::string, std::pair<std::string, int>> examples;
    for (const std::string& line : dwarfdumpComplaints(checked.output)) {
        if (inherited.count(line) != 0) continue;
        const std::string kind = std::regex_replace(line, std::regex("0x[0-9a-fA-F]+|[0-9]+"), "#");
        auto [found, added] = examples.emplace(kind, std::make_pair(line, 0));
        if (added) kinds.push_back(kind);
        ++found->second.second;
    }
    std::string complaints;
    for (const std::string& kind : kinds) {
        const auto& [line, count] = examples[kind];
        complaints += line + (count > 1 ? " (" + std::to_string(count) + " times)" : "") + "\n";
    }
    if (complaints.empty() && checked.status != 0) complaints = "exit status " + std::to_string(checked.status) + "\n";
    return complaints;
}

namespace {

// eu-readelf's own messages, and any line that calls the input invalid.
std::vector<std::string> euReadelfComplaints(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);) {
        if (line.rfind("eu-readelf:", 0) == 0 || line.find("invalid") != std::string::npos) lines.push_back(line);
    }
    return lines;
}

}  // namespace

std::string euReadelfComplains(const std::string& elfPath, const std::string& inputPath) {
    const CommandResult merged = runCommand("eu-readelf -w " + quotedPath(elfPath));
    const CommandResult input = runCommand("eu-readelf -w " + quotedPath(inputPath));
    const std::vector<std::string> ofInput = euReadelfComplaints(input.output);
    const std::set<std::string> inherited(ofInput.begin(), ofInput.end());
    std::string complaints;
    for (const std::string& line : euReadelfComplaints(merged.output)) {
        // What it cannot read of an input that it cannot read either.
        const bool excused = inherited.count(line) != 0 ||
                             (input.status != 0 && line.find("invalid") == std::string::npos);
        if (!excused) complaints += line + "\n";
    }
    if (complaints.empty() && merged.status != 0 && input.status == 0)
        complaints = "exit status " + std::to_string(merged.status) + "\n";
    return complaints;
}

std::string overlappingLocationEntries(const std::string& elfPath) {
    const CommandResult dump = runCommand("llvm-dwarfdump-14 --debug-loc " + quotedPath(elfPath));
    // "0x00000024: " starts a list, "            (0x100, 0x12e): DW_OP_..." is an entry.
    const std::regex listStart(R"(^(0x[0-9a-f]+): *$)");
    const std::regex entry(R"(^\s+\((0x[0-9a-f]+), (0x[0-9a-f]+)\): (.*)$)");
    std::string found;
    std::string list;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    const auto check = [&] {
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t i = 1; i < ranges.size(); ++i) {
            if (ranges[i].first < ranges[i - 1].second)
                found += "list " + list + ": [" + std::to_string(ranges[i - 1].first) + ", " +
                         std::to_string(ranges[i - 1].second) + ") and [" + std::to_string(ranges[i].first) + ", " +
                         std::to_string(ranges[i].second) + ")\n";
        }
        ranges.clear();
    };
    std::istringstream lines(dump.output);
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        if (std::regex_match(line, match, listStart)) {
            check();
            list = match[1];
        } else if (std::regex_match(line, match, entry)) {
            ranges.emplace_back(std::stoull(match[1], nullptr, 16), std::stoull(match[2], nullptr, 16));
        }
    }
    check();
    return found;
}

}  // namespace test_support
