/*
 * Merges single kernels of a container and explains merges that found nothing to map. readKernels
 * hands out the parsed kernels by name, mergeKernel runs one of them through a mapper of its own
 * and turns an exception into error text, and mergeWarnings then judges a merge that succeeded.
 * The judging reads the ELF images and the finalizer records again, with failures turned into
 * nullopt, so that an unreadable input is told apart from an empty one. No state is kept between
 * calls.
 */
#include "kernel_merge.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>

#include "command.h"
#include "finalizer/finalizer_reader.h"
#include "interface/last_error.h"
#include "interface/line_mapper.h"
#include "interface/temp_file.h"
#include "unit_producers.h"

namespace ocl_linemap {

std::map<std::string, line_mapper::KernelDebugData> readKernels(const std::string& path) {
    // Outside the try block, so whatever readInput throws passes through with its own text.
    const common::ByteArray container = readInput(path);
    line_mapper::LineMapper mapper;
    try {
        mapper.parseContainer(container.data(), container.size());
    } catch (const std::exception& e) {
        throw Failure(aboutPath(path, line_mapper::failureText(e, "")));
    }
    // A member of a local object is not moved implicitly on return; without std::move the whole
    // map would be copied.
    return std::move(mapper.kernels);
}

KernelMerge mergeKernel(const std::string& name, const line_mapper::KernelDebugData& kernel) {
    // A mapper of this kernel alone runs the library's own driver: the same
    // temporary files, the same texts, and no other kernel in the way.
    line_mapper::LineMapper mapper;
    // Copies the kernel: the merge writes its result into the mapper's entry, and the caller's
    // data stays as it was.
    mapper.kernels.emplace(name, kernel);
    KernelMerge merged;
    std::string cause;
    try {
        // `cause` is declared outside the try block so that the handler can still read what was
        // stored there before the throw.
        mapper.mergeKernels(&cause);
        merged.ok = true;
    } catch (const std::exception& e) {
        merged.error = line_mapper::failureText(e, cause);
    }
    // Reached after a failure too, when operator[] may add an empty entry; only `ok` tells whether
    // the results count.
    merged.mappings = std::move(mapper.lineMappings[name]);
    merged.files = std::move(mapper.fileTable);
    merged.mergedElf = std::move(mapper.kernels[name].mergedElf);
    return merged;
}

std::optional<std::vector<CodeFunction>> codeFunctionsOf(const common::ByteArray& elf, std::string* error,
                                                         bool inlinedCalls) {
    try {
        // readCodeFunctions takes a path, so the image goes through a temporary file that must
        // stay in scope until the functions are read.
        const line_mapper::TempFile file(elf.data(), elf.size());
        return readCodeFunctions(file.path(), inlinedCalls);
    } catch (const std::exception& e) {
        if (error != nullptr) *error = e.what();
        return std::nullopt;
    }
}

namespace {

std::optional<std::size_t> unitCount(const common::ByteArray& elf) {
    try {
        const line_mapper::TempFile file(elf.data(), elf.size());
        return unitProducers(file.path()).size();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

std::string comparableName(std::string name) {
    // Replaces character for character: "foo.bar@1" becomes "foo_bar_1". Different names can
    // become equal this way.
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '.' || c == '@' || c == '?'; }, '_');
    return name;
}

namespace {

std::optional<finalizer_debug_info::FunctionRecordList> recordsOf(const common::ByteArray& finalizer) {
    try {
        // Records gathered before a parse error are dropped with this list, so the result is a
        // complete list or nullopt.
        finalizer_debug_info::FunctionRecordList records;
        finalizer_debug_info::parseFinalizerDebugInfo(finalizer.data(), finalizer.size(), records,
                                                      line_mapper::registerMapVersion);
        return records;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Why no record matched a function, when the names say nothing: the records
// of the DWARF's own function names that place none of their code.
std::string unmatchedNamesakes(const finalizer_debug_info::FunctionRecordList& records,
                               const std::vector<std::string>& functions) {
    std::vector<std::string> namesakes;
    bool eachLacksATable = true;
    for (const auto& record : records) {
        // The record's name is compared as it stands, so `functions` must already have gone
        // through comparableName.
        if (std::find(functions.begin(), functions.end(), record.name) == functions.end()) continue;
        namesakes.push_back(record.name);
        // One namesake with both tables filled makes this false for good, and the text then blames
        // the tables' contents.
        eachLacksATable = eachLacksATable && (record.indexMap.empty() || record.offsetMap.empty());
    }
    if (namesakes.empty()) return {};
    return "the finalizer file's records of " + nameList(namesakes) + " place none of their code: " +
           (eachLacksATable ? std::string("each lacks the table that places the front end's code (the index "
                                          "table for clang, the offset table for Vardo C)")
                            : std::string("their translation tables place none of the front end's code"));
}

}  // namespace

std::optional<std::vector<std::string>> recordNamesOf(const common::ByteArray& finalizer) {
    const auto records = recordsOf(finalizer);
    if (!records) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& record : *records) names.push_back(record.name);
    return names;
}

std::string nameList(const std::vector<std::string>& names) {
    if (names.empty()) return "none";
    std::string list;
    for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
    return list;
}

std::vector<std::string> mergeWarnings(const common::ByteArray& elf, const common::ByteArray& finalizer,
                                       const KernelMerge& merged) {
    if (!merged.ok) return {};
    const auto kept = codeFunctionsOf(merged.mergedElf);
    // A function and a mapping were kept, so the inputs need no second reading. An unreadable
    // merged image goes on to the checks below.
    if (kept && !kept->empty() && !merged.mappings.empty()) return {};

    const auto input = codeFunctionsOf(elf);
    // Asked before the merged file is judged: an input without functions leaves none to match, and
    // blaming the names would mislead.
    if (input && input->empty()) {
        if (unitCount(elf) == 0) return {"found no DWARF: the ELF file holds no compilation unit"};
        return {"found no DWARF function with code in the ELF file: nothing to map"};
    }
    if (kept && kept->empty()) {
        std::vector<std::string> functions;
        if (input) {
            for (const CodeFunction& function : *input) functions.push_back(comparableName(function.name));
        }
        const auto records = recordsOf(finalizer);
        const std::string namesakes = records ? unmatchedNamesakes(*records, functions) : std::string();
        if (!namesakes.empty()) return {"matched no function: " + namesakes};
        const auto names = recordNamesOf(finalizer);
        return {"matched no function: none of the finalizer file's functions (" +
                nameList(names ? *names : std::vector<std::string>{}) + ") is a function of the DWARF (" +
                nameList(functions) + ")"};
    }
    if (merged.mappings.empty()) {
        return {"found no line mapping: the matched functions keep no line row (compile the kernel with -g, "
                "which writes them)"};
    }
    // Left for a merge with mappings whose merged image could not be read.
    return {};
}

}  // namespace ocl_linemap
