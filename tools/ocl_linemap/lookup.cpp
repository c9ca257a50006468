// Answers native offsets of one kernel with source positions and functions,
// as addr2line answers addresses.
#include <cstdio>
#include <optional>

#include "command.h"
#include "json_writer.h"
#include "kernel_merge.h"

namespace ocl_linemap {
namespace {

struct Answer {
    uint64_t offset = 0;
    const CodeFunction* function = nullptr;       // null: no function holds it
    const common::LineMapping* mapping = nullptr;  // null: no row answers it
};

// addr2line's reading: hexadecimal, "0x" optional.
uint64_t parseOffset(const std::string& text) {
    std::string digits = text;
    if (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0) digits.erase(0, 2);
    if (digits.empty() || digits.size() > 16 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw UsageError("OFFSET is a hexadecimal native offset, not " + text);
    }
    return std::stoull(digits, nullptr, 16);
}

// The innermost function whose native [low_pc, high_pc) holds the offset.
const CodeFunction* functionAt(const std::vector<CodeFunction>& functions, uint64_t offset) {
    const CodeFunction* found = nullptr;
    for (const CodeFunction& f : functions) {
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
        if (m.offset < function.lowPc || m.offset > offset) continue;
        if (found == nullptr || m.offset >= found->offset) found = &m;
    }
    return found;
}

std::string filePath(const common::FileTable& files, const common::LineMapping& m) {
    if (m.fileIndex >= files.size()) return "<file " + std::to_string(m.fileIndex) + ">";
    const auto& [name, directory] = files[m.fileIndex];
    return directory.empty() ? name : directory + "/" + name;
}

int lookup(const Arguments& arguments) {
    arguments.requireAtLeast(3);
    const std::string& containerPath = arguments.positional[0];
    const std::string& kernelName = arguments.positional[1];
    std::vector<uint64_t> offsets;
    for (std::size_t i = 2; i < arguments.positional.size(); ++i) offsets.push_back(parseOffset(arguments.positional[i]));

    const auto kernels = parseKernels(readInput(containerPath));
    const auto kernel = kernels.find(kernelName);
    if (kernel == kernels.end()) {
        std::vector<std::string> names;
        for (const auto& entry : kernels) names.push_back(entry.first);
        throw Failure(aboutPath(containerPath, "no kernel " + kernelName + " (it holds " + nameList(names) + ")"));
    }
    const KernelMerge merged = mergeKernel(kernelName, kernel->second);
    if (!merged.ok) throw Failure(merged.error);
    std::string why;
    // The merged file's subprograms carry native ranges.
    const auto functions = codeFunctionsOf(merged.mergedElf, &why);
    if (!functions) throw Failure("cannot read the merged DWARF of " + kernelName + ": " + why);

    std::vector<Answer> answers;
    for (uint64_t offset : offsets) {
        Answer answer{offset, functionAt(*functions, offset), nullptr};
        if (answer.function != nullptr) answer.mapping = mappingAt(merged.mappings, *answer.function, offset);
        answers.push_back(answer);
    }

    if (arguments.has("--json")) {
        std::string text;
        JsonWriter json(text);
        json.beginObject().key("kernel").value(kernelName).key("offsets").beginArray();
        for (const Answer& a : answers) {
            json.compact().beginObject().key("offset").value(a.offset);
            json.key("function").value(a.function != nullptr ? a.function->name : "");
            json.key("file").value(a.mapping != nullptr ? filePath(merged.files, *a.mapping) : "");
            json.key("line").value(a.mapping != nullptr ? a.mapping->line : 0);
            json.key("column").value(a.mapping != nullptr ? a.mapping->column : 0);
            json.endObject();
        }
        json.endArray().endObject();
        std::fputs(text.c_str(), stdout);
        return exitOk;
    }
    for (const Answer& a : answers) {
        const std::string function = a.function != nullptr && !a.function->name.empty() ? a.function->name : "??";
        const std::string place = a.mapping != nullptr ? filePath(merged.files, *a.mapping) + ":" +
                                                             std::to_string(a.mapping->line) + ":" +
                                                             std::to_string(a.mapping->column)
                                                       : "??:0:0";
        std::printf("0x%llx: %s at %s\n", static_cast<unsigned long long>(a.offset), printable(function).c_str(),
                    printable(place).c_str());
    }
    return exitOk;
}

}  // namespace

const Command lookupCommand = {
    "lookup",
    "lookup CONTAINER KERNEL OFFSET... [--json]",
    "answer native offsets of a kernel with source positions",
    "Merges KERNEL of the container and answers each native OFFSET\n"
    "(hexadecimal, 0x optional, as addr2line reads addresses) with\n"
    "  0xOFFSET: FUNCTION at DIRECTORY/FILE:LINE:COLUMN\n"
    "FUNCTION is the innermost subprogram of the merged DWARF whose native\n"
    "[low_pc, high_pc) holds OFFSET. The position is that of the kernel's line\n"
    "mapping, within that function, with the greatest offset not above OFFSET;\n"
    "of several at that offset, the last in the table. An offset in no function\n"
    "is answered '?? at ??:0:0', one in a function before its first mapping\n"
    "'FUNCTION at ??:0:0'. With --json one object {\"kernel\", \"offsets\":\n"
    "[{\"offset\", \"function\", \"file\", \"line\", \"column\"}]}, \"\" and 0 where\n"
    "nothing answers. CONTAINER '-' is standard input.\n",
    {{{"--json"}}},
    lookup,
};

}  // namespace ocl_linemap
