// Answers native offsets of one kernel with source positions and functions,
// as addr2line answers addresses.
#include <cstdio>
#include <optional>

#include "command.h"
#include "json_writer.h"
#include "kernel_merge.h"

namespace ocl_linemap {
namespace {

// One frame of an answer: a function and a position in it.
struct Frame {
    std::string function;  // "" when no function holds the offset
    std::string file;      // "" when no row or call site answers
    uint64_t line = 0;
    uint64_t column = 0;
};

// addr2line's reading: hexadecimal, "0x" optional.
std::optional<uint64_t> parseOffset(const std::string& text) {
    std::string digits = text;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.erase(0, 2);
    if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        return std::nullopt;
    }
    return std::stoull(digits, nullptr, 16);
}

// The innermost function whose native [low_pc, high_pc) holds the offset.
const CodeFunction* functionAt(const std::vector<CodeFunction>& functions, uint64_t offset) {
    const CodeFunction* found = nullptr;
    for (const CodeFunction& f : functions) {
        // Nested ranges go to the shorter: with [0, 0x100) and [0x40, 0x60), offset 0x50 gets the
        // second, 0x20 long against 0x100. Of equal lengths the first in the vector stays. The
        // range test comes first, so the subtraction cannot wrap.
        if (f.lowPc <= offset && offset < f.highPc &&
            (found == nullptr || f.highPc - f.lowPc < found->highPc - found->lowPc)) {
            found = &f;
        }
    }
    return found;
}

// The row a line table gives the offset: of the mappings in the same
// function and not above the offset, the one with the greatest offset, and of
// equal ones the last in table order, which is the row a line program states
// last for that address.
const common::LineMapping* mappingAt(const common::LineMappingList& mappings, const CodeFunction& function,
                                     uint64_t offset) {
    const common::LineMapping* found = nullptr;
    for (const common::LineMapping& m : mappings) {
        // The function's end needs no test, as functionAt has already placed the offset below
        // highPc. The lower bound keeps out a preceding function's rows, so an offset before the
        // function's first row gets no answer.
        if (m.offset < function.lowPc || m.offset > offset) continue;
        // The whole list is scanned, so it need not be sorted. With rows at 0x10, 0x20, 0x20 and
        // 0x30, offset 0x28 ends on the second 0x20, because >= lets a later equal row win.
        if (found == nullptr || m.offset >= found->offset) found = &m;
    }
    return found;
}

std::string filePath(const common::FileTable& files, const common::LineMapping& m) {
    // An index outside the table gives a placeholder holding the number rather than a read past
    // the end.
    if (m.fileIndex >= files.size()) return "<file " + std::to_string(m.fileIndex) + ">";
    const auto& [name, directory] = files[m.fileIndex];
    return directory.empty() ? name : directory + "/" + name;
}

// Everything an answer needs of the merged kernel.
struct MergedKernel {
    KernelMerge merged;
    std::vector<CodeFunction> functions;
};

// The frames of an offset, innermost first: the innermost inlined call's
// function at the row, then each function that the call was inlined into
// at the call's site, out to the subprogram. With `inlines` false the
// subprogram alone, at the row.
std::vector<Frame> framesAt(const MergedKernel& kernel, uint64_t offset, bool inlines) {
    const CodeFunction* function = functionAt(kernel.functions, offset);
    if (function == nullptr) return {Frame{}};
    Frame row{function->name, "", 0, 0};
    if (const common::LineMapping* m = mappingAt(kernel.merged.mappings, *function, offset)) {
        row.file = filePath(kernel.merged.files, *m);
        row.line = m->line;
        row.column = m->column;
    }
    std::vector<const InlinedCall*> calls;  // outermost first
    if (inlines) {
        for (const InlinedCall& call : function->inlinedCalls) {
            if (call.holds(offset)) calls.push_back(&call);
        }
    }
    std::vector<Frame> frames;
    if (!calls.empty()) row.function = calls.back()->name;
    frames.push_back(row);
    for (std::size_t i = calls.size(); i-- > 0;) {
        const InlinedCall& call = *calls[i];
        frames.push_back({i == 0 ? function->name : calls[i - 1]->name, call.callFile, call.callLine, call.callColumn});
    }
    return frames;
}

void writeFrameJson(JsonWriter& json, const Frame& frame) {
    json.key("function").value(frame.function).key("file").value(frame.file);
    json.key("line").value(frame.line).key("column").value(frame.column);
}

// {"offset", "function", "file", "line", "column", "callers": [{"function", "file", "line", "column"}]}
void writeAnswerJson(JsonWriter& json, uint64_t offset, const std::vector<Frame>& frames) {
    json.compact().beginObject().key("offset").value(offset);
    writeFrameJson(json, frames.front());
    json.key("callers").beginArray();
    for (std::size_t i = 1; i < frames.size(); ++i) {
        json.beginObject();
        writeFrameJson(json, frames[i]);
        json.endObject();
    }
    json.endArray().endObject();
}

std::string place(const Frame& frame) {
    if (frame.file.empty()) return "??:0:0";
    return frame.file + ":" + std::to_string(frame.line) + ":" + std::to_string(frame.column);
}

// "0xOFFSET: FUNCTION at FILE:LINE:COLUMN", then " (inlined by) ..." per caller.
std::string answerText(uint64_t offset, const std::vector<Frame>& frames) {
    char head[32];
    std::snprintf(head, sizeof head, "0x%llx: ", static_cast<unsigned long long>(offset));
    std::string text;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        text += i == 0 ? head : " (inlined by) ";
        // Names and paths come from the input: their control characters
        // are shown, not sent to the terminal.
        text += printable(frames[i].function.empty() ? "??" : frames[i].function) + " at " +
                printable(place(frames[i])) + "\n";
    }
    return text;
}

MergedKernel mergedKernel(const std::string& containerPath, const std::string& kernelName) {
    const auto kernels = readKernels(containerPath);
    const auto kernel = kernels.find(kernelName);
    if (kernel == kernels.end()) {
        std::vector<std::string> names;
        for (const auto& entry : kernels) names.push_back(entry.first);
        throw Failure(aboutPath(containerPath, "no kernel " + kernelName + " (it holds " + nameList(names) + ")"));
    }
    MergedKernel result{mergeKernel(kernelName, kernel->second), {}};
    if (!result.merged.ok) throw Failure(aboutPath(containerPath, result.merged.error));
    std::string why;
    // The merged file's subprograms carry native ranges.
    auto functions = codeFunctionsOf(result.merged.mergedElf, &why, true);
    if (!functions) throw Failure("cannot read the merged DWARF of " + kernelName + ": " + why);
    result.functions = std::move(*functions);
    return result;
}

// Offsets from standard input, one a line, each answered and flushed before
// the next is read, so that a debugger can hold the tool open as a server.
// A line that is no offset gets an error on standard error, and exit
// status 1 at the end.
int answerStream(const MergedKernel& kernel, bool json, bool inlines) {
    bool allRead = true;
    std::string line;
    for (int c = std::getchar();; c = std::getchar()) {
        if (c != '\n' && c != EOF) {
            line += static_cast<char>(c);
            continue;
        }
        const std::size_t first = line.find_first_not_of(" \t\r");
        const std::string text = first == std::string::npos ? "" : line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
        if (!text.empty()) {
            if (const std::optional<uint64_t> offset = parseOffset(text)) {
                const std::vector<Frame> frames = framesAt(kernel, *offset, inlines);
                std::string out;
                if (json) {
                    JsonWriter writer(out);
                    writeAnswerJson(writer, *offset, frames);
                } else {
                    out = answerText(*offset, frames);
                }
                std::fputs(out.c_str(), stdout);
                std::fflush(stdout);
            } else {
                std::fprintf(stderr, "ocl-linemap lookup: error: '-': not a hexadecimal native offset: %s\n",
                             text.c_str());
                allRead = false;
            }
        }
        line.clear();
        if (c == EOF) break;
    }
    return allRead ? exitOk : exitFailed;
}

int lookup(const Arguments& arguments) {
    arguments.requireAtLeast(2);
    const std::string& containerPath = arguments.positional[0];
    const std::string& kernelName = arguments.positional[1];
    std::vector<uint64_t> offsets;
    for (std::size_t i = 2; i < arguments.positional.size(); ++i) {
        const std::optional<uint64_t> offset = parseOffset(arguments.positional[i]);
        if (!offset) throw UsageError("OFFSET is a hexadecimal native offset, not " + arguments.positional[i]);
        offsets.push_back(*offset);
    }
    const bool fromInput = offsets.empty();
    if (fromInput && containerPath == standardStream) {
        throw UsageError("the offsets come from standard input without OFFSET operands, so CONTAINER cannot");
    }
    const bool json = arguments.has("--json");
    const bool inlines = !arguments.has("--no-inlines");
    const MergedKernel kernel = mergedKernel(containerPath, kernelName);
    if (fromInput) return answerStream(kernel, json, inlines);

    if (json) {
        std::string text;
        JsonWriter writer(text);
        writer.beginObject().key("kernel").value(kernelName).key("offsets").beginArray();
        for (uint64_t offset : offsets) writeAnswerJson(writer, offset, framesAt(kernel, offset, inlines));
        writer.endArray().endObject();
        std::fputs(text.c_str(), stdout);
        return exitOk;
    }
    for (uint64_t offset : offsets) std::fputs(answerText(offset, framesAt(kernel, offset, inlines)).c_str(), stdout);
    return exitOk;
}

}  // namespace

const Command lookupCommand = {
    "lookup",
    "lookup CONTAINER KERNEL [OFFSET...] [--json] [--no-inlines]",
    "answer native offsets of a kernel with source positions",
    "Merges KERNEL of the container and answers each native OFFSET\n"
    "(hexadecimal, 0x optional, as addr2line reads addresses) with\n"
    "  0xOFFSET: FUNCTION at DIRECTORY/FILE:LINE:COLUMN\n"
    "   (inlined by) CALLER at DIRECTORY/FILE:LINE:COLUMN\n"
    "innermost frame first, as llvm-symbolizer prints them: FUNCTION is the\n"
    "innermost inlined call of the merged DWARF whose code holds OFFSET, or\n"
    "else the innermost subprogram whose native [low_pc, high_pc) holds it,\n"
    "at the position of the kernel's line mapping, within that subprogram,\n"
    "with the greatest offset not above OFFSET (of several at that offset, the\n"
    "last in the table); each '(inlined by)' line names the function the call\n"
    "was inlined into, at the call's site. --no-inlines gives the subprogram\n"
    "alone at that position. An offset in no function is answered\n"
    "'?? at ??:0:0', one in a function before its first mapping\n"
    "'FUNCTION at ??:0:0'.\n"
    "Without OFFSET operands the offsets are read from standard input, one a\n"
    "line, and each answer is written as soon as its line is read.\n"
    "With --json one object {\"kernel\", \"offsets\": [{\"offset\", \"function\",\n"
    "\"file\", \"line\", \"column\", \"callers\": [{\"function\", \"file\", \"line\",\n"
    "\"column\"}]}]}, \"\" and 0 where nothing answers; offsets read from standard\n"
    "input get one such offset object a line. CONTAINER '-' is standard input\n"
    "when OFFSET operands are given.\n",
    {{{"--json"}}, {{"--no-inlines"}}},
    lookup,
};

}  // namespace ocl_linemap
