/*
 * Asks command-line debuggers about native offsets and compares their replies with the
 * line-mapping table. debuggersDisagree builds one Expected per distinct offset, passes the
 * ascending addresses to the ask function for each tool, which runs the command and parses its
 * text into Answers, and then compares both lists by position. An ask function therefore has to
 * give one Answer per address, in the order asked, even where the tool knows nothing.
 * backwardsLineRows stands apart: it runs no tool and looks only at the order of the merged line
 * rows.
 */
#include "support/debugger_agreement.h"

#include <dwarf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>

#include "support/merged_dwarf.h"
#include "support/dwarf_oracles.h"

namespace test_support {
namespace {

// File and line come from the mapping, the function names from the merged file's own DWARF ranges.
struct Expected {
    std::string file;  // directory/name as the table gives it
    uint32_t line = 0;
    std::vector<std::string> functions;  // any of them
};

// A reply without a usable place stays in the list with known false, so that later replies keep
// lining up with their addresses.
struct Answer {
    std::string file;
    uint32_t line = 0;
    std::string function;
    bool known = false;
};

std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The names a reader may give `address`: the subprogram whose native code
// holds it, and every inlined subroutine there (readers differ in which
// scope they name).
std::vector<std::string> functionsAt(const std::vector<NamedRange>& functions, uint64_t address) {
    std::vector<std::string> names;
    for (const NamedRange& f : functions) {
        // The range is half-open: with low 0x10 and high 0x20, address 0x1f is inside and 0x20
        // belongs to whatever follows.
        if (address >= f.low && address < f.high && !f.name.empty()) names.push_back(f.name);
    }
    return names;
}

// Either path may be the tail of the other, since one side can carry directories that the other
// lacks. The tail has to start at a slash: "src/k.cl" matches "k.cl", but "bk.cl" does not.
// Without the first check two empty names would count as equal.
bool sameFile(const std::string& tool, const std::string& table) {
    if (tool.empty() || table.empty()) return false;
    const auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0 &&
               (text.size() == end.size() || text[text.size() - end.size() - 1] == '/');
    };
    return endsWith(tool, table) || endsWith(table, tool);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) result.push_back(line);
    return result;
}

// "file:line" or "file:line:column" -> file and line.
bool splitPlace(const std::string& place, Answer& answer) {
    // Works from the right, so colons inside the file name survive. For "k.cl:7:3" the first pass
    // finds 3 with the number 7 before it and drops the 3; the second takes 7 as the line and
    // "k.cl" as the file. "k.cl:7" is done in the first pass. On false the answer is untouched.
    std::string rest = place;
    for (int field = 0; field < 2; ++field) {
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        const std::string number = rest.substr(colon + 1);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return false;
        const std::string before = rest.substr(0, colon);
        // A trailing column: one more number before it.
        const std::size_t previous = before.rfind(':');
        const bool columnFollows = field == 0 && previous != std::string::npos &&
                                   !before.substr(previous + 1).empty() &&
                                   before.substr(previous + 1).find_first_not_of("0123456789") == std::string::npos;
        if (columnFollows) {
            rest = before;
            continue;
        }
        answer.file = before;
        answer.line = static_cast<uint32_t>(std::stoul(number));
        answer.known = answer.file != "??";
        return true;
    }
    return false;
}

std::string addressList(const std::vector<uint64_t>& addresses) {
    std::string list;
    for (uint64_t address : addresses) list += " " + hex(address);
    return list;
}

std::vector<Answer> askSymbolizer(const std::string& path, const std::vector<uint64_t>& addresses) {
    // With --no-inlines the tool prints one function and one place per address, which lets the
    // loop below take lines in pairs.
    const CommandResult result =
        runCommand("llvm-symbolizer-14 --no-inlines --functions=short --obj='" + path + "'" + addressList(addresses));
    std::vector<Answer> answers;
    const std::vector<std::string> out = lines(result.output);
    // Needing i + 1 in range keeps a lone last line from being read as half a pair.
    for (std::size_t i = 0; i + 1 < out.size() && answers.size() < addresses.size();) {
        if (out[i].empty()) {
            ++i;
            continue;
        }
        Answer answer;
        answer.function = out[i];
        // The result is ignored on purpose: a place that does not parse leaves known false, and
        // the answer is still added to hold its position.
        splitPlace(out[i + 1], answer);
        answers.push_back(answer);
        i += 2;
    }
    return answers;
}

std::vector<Answer> askAddr2line(const std::string& path, const std::vector<uint64_t>& addresses) {
    const CommandResult result = runCommand("eu-addr2line -f -e '" + path + "'" + addressList(addresses));
    std::vector<Answer> answers;
    const std::vector<std::string> out = lines(result.output);
    // Here the pairs follow each other without blank lines, so the step is a fixed two.
    for (std::size_t i = 0; i + 1 < out.size() && answers.size() < addresses.size(); i += 2) {
        Answer answer;
        // Inlined code reads "callee inlined at FILE:LINE:COLUMN in caller",
        // or "callee inlined in caller" for a call without its position.
        answer.function = out[i].substr(0, out[i].find(" inlined "));
        // A unit without DW_AT_comp_dir has no directory for a relative file
        // name, which eu-addr2line prints as "(null)" before it, of the
        // front end's file as well.
        const std::string place = out[i + 1];
        const std::string noDirectory = "(null)";
        splitPlace(place.compare(0, noDirectory.size(), noDirectory) == 0 ? place.substr(noDirectory.size()) : place,
                   answer);
        answers.push_back(answer);
    }
    return answers;
}

// gdb: `Line 7 of "k.cl" starts at address 0x22 <k+34> and ends at ...`.
std::vector<Answer> askGdb(const std::string& path, const std::vector<uint64_t>& addresses) {
    std::string command = "gdb -nx -batch";
    // One command per address, so that gdb replies in the order of the list.
    for (uint64_t address : addresses) command += " -ex 'info line *" + hex(address) + "'";
    const CommandResult result = runCommand(command + " '" + path + "'");
    std::vector<Answer> answers;
    for (const std::string& line : lines(result.output)) {
        // Other gdb output is skipped, but a "No line number" reply must pass: it becomes an
        // unknown answer and keeps the count right.
        if (line.rfind("Line ", 0) != 0 && line.rfind("No line number", 0) != 0) continue;
        Answer answer;
        if (line.rfind("Line ", 0) == 0) {
            const std::size_t of = line.find(" of \"");
            const std::size_t quote = of == std::string::npos ? of : line.find('"', of + 5);
            if (quote != std::string::npos) {
                answer.line = static_cast<uint32_t>(std::stoul(line.substr(5, of - 5)));
                answer.file = line.substr(of + 5, quote - of - 5);
                answer.known = true;
            }
            const std::size_t open = line.find('<');
            // The name ends at the plus sign in <k+34>, or at the bracket in <k> when the address
            // is the function's start.
            const std::size_t close = open == std::string::npos ? open : line.find_first_of("+>", open);
            if (close != std::string::npos) answer.function = line.substr(open + 1, close - open - 1);
        }
        answers.push_back(answer);
    }
    return answers;
}

}  // namespace

std::string backwardsLineRows(const std::string& mergedPath) {
    std::string found;
    const auto units = MergedDwarf(mergedPath).lineRows();
    for (std::size_t u = 0; u < units.size(); ++u) {
        for (std::size_t i = 1; i < units[u].size(); ++i) {
            // A set second in the previous row marks the end of a sequence, after which the next
            // one may start lower. Equal addresses pass.
            if (!units[u][i - 1].second && units[u][i].first < units[u][i - 1].first)
                found += "unit " + std::to_string(u) + " row " + std::to_string(i) + " goes back to " +
                         hex(units[u][i].first) + "\n";
        }
    }
    return found;
}

namespace {

// Each name is both looked up as a command and used by debuggersDisagree to choose the parser; one
// that it does not test for goes to askSymbolizer.
const char* const debuggers[] = {"llvm-symbolizer-14", "eu-addr2line", "gdb"};

}  // namespace

std::vector<std::string> availableDebuggers() {
    std::vector<std::string> tools;
    for (const char* tool : debuggers) {
        if (haveCommand(tool)) tools.push_back(tool);
    }
    return tools;
}

std::string debuggersDisagree(const std::string& mergedPath, const common::LineMappingList& mappings,
                              const common::FileTable& files) {
    const std::vector<NamedRange> functions = MergedDwarf(mergedPath).functions();
    std::map<uint64_t, Expected> expected;  // the last mapping at each offset
    for (const common::LineMapping& mapping : mappings) {
        // A bad index ends the whole check before any tool is run.
        if (mapping.fileIndex >= files.size()) return "mapping with no file: index " + std::to_string(mapping.fileIndex);
        const auto& [name, directory] = files[mapping.fileIndex];
        expected[mapping.offset] = {directory.empty() ? name : directory + "/" + name, mapping.line,
                                    functionsAt(functions, mapping.offset)};
    }
    std::vector<uint64_t> addresses;
    for (const auto& [address, unused] : expected) addresses.push_back(address);

    std::ostringstream report;
    if (readersRequired()) {
        for (const char* tool : debuggers) {
            if (!haveCommand(tool)) report << tool << " is not installed\n";
        }
    }
    for (const std::string& tool : availableDebuggers()) {
        std::vector<Answer> answers;
        if (tool == "gdb") {
            answers = askGdb(mergedPath, addresses);
        } else if (tool == "eu-addr2line") {
            answers = askAddr2line(mergedPath, addresses);
        } else {
            answers = askSymbolizer(mergedPath, addresses);
        }
        // With a different count, positions no longer tell which address an answer belongs to, so
        // this tool gets one line and the next tool is tried.
        if (answers.size() != addresses.size()) {
            report << tool << ": " << answers.size() << " answers for " << addresses.size() << " addresses\n";
            continue;
        }
        // Counts disagreements, not addresses: the loop stops after five for each tool.
        int shown = 0;
        for (std::size_t i = 0; i < addresses.size() && shown < 5; ++i) {
            const Expected& want = expected[addresses[i]];
            const Answer& got = answers[i];
            // gdb gives no line for a row of line 0.
            const bool lineMatters = tool != "gdb" || want.line != 0;
            const bool fileOk = !lineMatters || (got.known && sameFile(got.file, want.file));
            const bool lineOk = !lineMatters || got.line == want.line;
            // The function has to match even where the line does not matter. An offset that no
            // named range holds has an empty list, so every answer there is reported.
            const bool functionOk =
                std::find(want.functions.begin(), want.functions.end(), got.function) != want.functions.end();
            if (fileOk && lineOk && functionOk) continue;
            std::string names;
            for (const std::string& name : want.functions) names += (names.empty() ? "" : "|") + name;
            report << tool << " at " << hex(addresses[i]) << ": " << got.function << " " << got.file << ":"
                   << got.line << ", the table says " << (names.empty() ? "(no function)" : names) << " "
                   << want.file << ":" << want.line << "\n";
            ++shown;
        }
    }
    return report.str();
}

}  // namespace test_support
