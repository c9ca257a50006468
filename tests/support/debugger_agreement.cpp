#include "support/debugger_agreement.h"

#include <dwarf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>

#include "dwarf_input/dwarf_file.h"
#include "support/dwarf_oracles.h"

namespace test_support {
namespace {

struct Expected {
    std::string file;  // directory/name as the table gives it
    uint32_t line = 0;
    std::string function;
};

struct Answer {
    std::string file;
    uint32_t line = 0;
    std::string function;
    bool known = false;
};

struct NamedRange {
    uint64_t low = 0;
    uint64_t high = 0;
    std::string name;
};

std::string hex(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The merged file read straight through libdwarf: the merge's own reader
// accepts only what the front end writes.
class MergedDwarf {
public:
    explicit MergedDwarf(const std::string& path) : file_(path) { file_.initDwarf(); }

    // The subprograms with native code, named directly or through their
    // abstract origin or specification.
    std::vector<NamedRange> functions() {
        std::vector<NamedRange> result;
        forEachUnit([&](Dwarf_Die root) { walk(root, result); });
        return result;
    }

    // Each unit's line rows: address and whether the row ends a sequence.
    std::vector<std::vector<std::pair<uint64_t, bool>>> lineRows() {
        std::vector<std::vector<std::pair<uint64_t, bool>>> units;
        forEachUnit([&](Dwarf_Die root) {
            units.emplace_back();
            Dwarf_Unsigned version = 0;
            Dwarf_Small count = 0;
            Dwarf_Line_Context context = nullptr;
            Dwarf_Error error = nullptr;
            if (dwarf_srclines_b(root, &version, &count, &context, &error) != DW_DLV_OK) return;
            Dwarf_Line* rows = nullptr;
            Dwarf_Signed rowCount = 0;
            if (dwarf_srclines_from_linecontext(context, &rows, &rowCount, &error) == DW_DLV_OK) {
                for (Dwarf_Signed i = 0; i < rowCount; ++i) {
                    Dwarf_Addr address = 0;
                    Dwarf_Bool end = 0;
                    dwarf_lineaddr(rows[i], &address, &error);
                    dwarf_lineendsequence(rows[i], &end, &error);
                    units.back().emplace_back(address, end != 0);
                }
            }
            dwarf_srclines_dealloc_b(context);
        });
        return units;
    }

private:
    template <typename Visit>
    void forEachUnit(Visit visit) {
        Dwarf_Debug debug = file_.debug();
        for (;;) {
            Dwarf_Unsigned headerLength = 0, typeOffset = 0, next = 0;
            Dwarf_Half version = 0, addressSize = 0, lengthSize = 0, extensionSize = 0, unitType = 0;
            Dwarf_Off abbreviations = 0;
            Dwarf_Sig8 signature{};
            Dwarf_Error error = nullptr;
            if (dwarf_next_cu_header_d(debug, true, &headerLength, &version, &abbreviations, &addressSize,
                                       &lengthSize, &extensionSize, &signature, &typeOffset, &next, &unitType,
                                       &error) != DW_DLV_OK)
                return;
            Dwarf_Die root = nullptr;
            if (dwarf_siblingof_b(debug, nullptr, true, &root, &error) != DW_DLV_OK) return;
            visit(root);
        }
    }

    std::string nameOf(Dwarf_Die die, int depth = 0) {
        Dwarf_Error error = nullptr;
        char* name = nullptr;
        if (dwarf_diename(die, &name, &error) == DW_DLV_OK && name != nullptr) return name;
        for (Dwarf_Half code : {Dwarf_Half{DW_AT_abstract_origin}, Dwarf_Half{DW_AT_specification}}) {
            Dwarf_Attribute attribute = nullptr;
            if (depth > 4 || dwarf_attr(die, code, &attribute, &error) != DW_DLV_OK) continue;
            Dwarf_Off offset = 0;
            Dwarf_Die target = nullptr;
            if (dwarf_global_formref(attribute, &offset, &error) == DW_DLV_OK &&
                dwarf_offdie_b(file_.debug(), offset, true, &target, &error) == DW_DLV_OK)
                return nameOf(target, depth + 1);
        }
        return "";
    }

    void walk(Dwarf_Die die, std::vector<NamedRange>& result) {
        std::vector<Dwarf_Die> pending{die};
        while (!pending.empty()) {
            Dwarf_Die current = pending.back();
            pending.pop_back();
            Dwarf_Error error = nullptr;
            Dwarf_Half tag = 0;
            dwarf_tag(current, &tag, &error);
            Dwarf_Addr low = 0;
            Dwarf_Addr high = 0;
            Dwarf_Half form = 0;
            enum Dwarf_Form_Class formClass = DW_FORM_CLASS_UNKNOWN;
            if (tag == DW_TAG_subprogram && dwarf_lowpc(current, &low, &error) == DW_DLV_OK &&
                dwarf_highpc_b(current, &high, &form, &formClass, &error) == DW_DLV_OK) {
                if (formClass == DW_FORM_CLASS_CONSTANT) high += low;
                if (high > low) result.push_back({low, high, nameOf(current)});
            }
            Dwarf_Die child = nullptr;
            if (dwarf_child(current, &child, &error) == DW_DLV_OK) {
                for (Dwarf_Die sibling = child; sibling != nullptr;) {
                    pending.push_back(sibling);
                    Dwarf_Die next = nullptr;
                    if (dwarf_siblingof_b(file_.debug(), sibling, true, &next, &error) != DW_DLV_OK) break;
                    sibling = next;
                }
            }
        }
    }

    dwarf_info::DwarfFile file_;
};

// The innermost function holding `address`.
std::string functionAt(const std::vector<NamedRange>& functions, uint64_t address) {
    const NamedRange* best = nullptr;
    for (const NamedRange& f : functions) {
        if (address < f.low || address >= f.high) continue;
        if (best == nullptr || f.high - f.low < best->high - best->low) best = &f;
    }
    return best != nullptr ? best->name : "";
}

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
    const CommandResult result =
        runCommand("llvm-symbolizer-14 --no-inlines --functions=short --obj='" + path + "'" + addressList(addresses));
    std::vector<Answer> answers;
    const std::vector<std::string> out = lines(result.output);
    for (std::size_t i = 0; i + 1 < out.size() && answers.size() < addresses.size();) {
        if (out[i].empty()) {
            ++i;
            continue;
        }
        Answer answer;
        answer.function = out[i];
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
    for (std::size_t i = 0; i + 1 < out.size() && answers.size() < addresses.size(); i += 2) {
        Answer answer;
        answer.function = out[i];
        splitPlace(out[i + 1], answer);
        answers.push_back(answer);
    }
    return answers;
}

// gdb: `Line 7 of "k.cl" starts at address 0x22 <k+34> and ends at ...`.
std::vector<Answer> askGdb(const std::string& path, const std::vector<uint64_t>& addresses) {
    std::string command = "gdb -nx -batch";
    for (uint64_t address : addresses) command += " -ex 'info line *" + hex(address) + "'";
    const CommandResult result = runCommand(command + " '" + path + "'");
    std::vector<Answer> answers;
    for (const std::string& line : lines(result.output)) {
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
            const std::size_t close = open == std::string::npos ? open : line.find_first_of("+>", open);
            if (close != std::string::npos) answer.function = line.substr(open + 1, close - open - 1);
        }
        answers.push_back(answer);
    }
    return answers;
}

bool haveCommand(const std::string& name) { return runCommand("command -v " + name).status == 0; }

}  // namespace

std::string backwardsLineRows(const std::string& mergedPath) {
    std::string found;
    const auto units = MergedDwarf(mergedPath).lineRows();
    for (std::size_t u = 0; u < units.size(); ++u) {
        for (std::size_t i = 1; i < units[u].size(); ++i) {
            if (!units[u][i - 1].second && units[u][i].first < units[u][i - 1].first)
                found += "unit " + std::to_string(u) + " row " + std::to_string(i) + " goes back to " +
                         hex(units[u][i].first) + "\n";
        }
    }
    return found;
}

std::vector<std::string> availableDebuggers() {
    std::vector<std::string> tools;
    for (const char* tool : {"llvm-symbolizer-14", "eu-addr2line", "gdb"}) {
        if (haveCommand(tool)) tools.push_back(tool);
    }
    return tools;
}

std::string debuggersDisagree(const std::string& mergedPath, const common::LineMappingList& mappings,
                              const common::FileTable& files) {
    const std::vector<NamedRange> functions = MergedDwarf(mergedPath).functions();
    std::map<uint64_t, Expected> expected;  // the last mapping at each offset
    for (const common::LineMapping& mapping : mappings) {
        if (mapping.fileIndex >= files.size()) return "mapping with no file: index " + std::to_string(mapping.fileIndex);
        const auto& [name, directory] = files[mapping.fileIndex];
        expected[mapping.offset] = {directory.empty() ? name : directory + "/" + name, mapping.line,
                                    functionAt(functions, mapping.offset)};
    }
    std::vector<uint64_t> addresses;
    for (const auto& [address, unused] : expected) addresses.push_back(address);

    std::ostringstream report;
    for (const std::string& tool : availableDebuggers()) {
        std::vector<Answer> answers;
        if (tool == "gdb") {
            answers = askGdb(mergedPath, addresses);
        } else if (tool == "eu-addr2line") {
            answers = askAddr2line(mergedPath, addresses);
        } else {
            answers = askSymbolizer(mergedPath, addresses);
        }
        if (answers.size() != addresses.size()) {
            report << tool << ": " << answers.size() << " answers for " << addresses.size() << " addresses\n";
            continue;
        }
        int shown = 0;
        for (std::size_t i = 0; i < addresses.size() && shown < 5; ++i) {
            const Expected& want = expected[addresses[i]];
            const Answer& got = answers[i];
            // gdb gives no line for a row of line 0.
            const bool lineMatters = tool != "gdb" || want.line != 0;
            const bool fileOk = !lineMatters || (got.known && sameFile(got.file, want.file));
            const bool lineOk = !lineMatters || got.line == want.line;
            const bool functionOk = want.function.empty() || got.function == want.function;
            if (fileOk && lineOk && functionOk) continue;
            report << tool << " at " << hex(addresses[i]) << ": " << got.function << " " << got.file << ":"
                   << got.line << ", the table says " << want.function << " " << want.file << ":" << want.line
                   << "\n";
            ++shown;
        }
    }
    return report.str();
}

}  // namespace test_support
