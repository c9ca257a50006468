// Merges every kernel of a container on its own and says, per kernel,
// whether it merged and, where the inputs show it, why not.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>

#include "command.h"
#include "dwarf_input/dwarf_messages.h"
#include "finalizer/finalizer_messages.h"
#include "json_writer.h"
#include "kernel_merge.h"
#include "unit_producers.h"

namespace ocl_linemap {
namespace {

using Kernels = std::map<std::string, line_mapper::KernelDebugData>;
using FunctionNames = std::map<std::string, std::optional<std::set<std::string>>>;

// The outcome for one kernel. Hints may accompany a successful merge too, so merged.ok alone
// decides the status.
struct Diagnosis {
    std::string name;
    KernelMerge merged;
    std::vector<std::string> hints;
};

// Searches for a substring because the error may carry a cause or other text around the library's
// message.
bool says(const std::string& error, const char* text) { return error.find(text) != std::string::npos; }

// Explains a rejected compiler by quoting the producers found in the image. unitProducers reads
// from a path, so the bytes go through a temporary file that lives until the end of the try block.
std::string producerHint(const common::ByteArray& elf) {
    std::vector<std::string> producers;
    try {
        const line_mapper::TempFile file(elf.data(), elf.size());
        producers = unitProducers(file.path());
    } catch (const std::exception&) {
        // Without the producers the hint still says what is accepted.
    }
    std::vector<std::string> quoted;
    for (const std::string& producer : producers) quoted.push_back("\"" + producer + "\"");
    return "only DWARF written by clang or the Vardo C compiler is accepted; this one's producer is " +
           nameList(quoted);
}

std::string magicHint(const common::ByteArray& finalizer) {
    char found[32] = "fewer than four bytes";
    if (finalizer.size() >= 4) {
        // Reads the magic as little-endian: the bytes 0e d0 ad de give 0xdeadd00e. The last byte
        // is widened to uint32_t first, because shifting a promoted int by 24 could reach its sign
        // bit.
        const uint32_t magic = finalizer[0] | finalizer[1] << 8 | finalizer[2] << 16 | uint32_t{finalizer[3]} << 24;
        std::snprintf(found, sizeof found, "0x%08x", magic);
    }
    return std::string("the finalizer blob starts with ") + found +
           ", not the magic of format version 1, 2 or 3 (0xdeadd00e, 0xdeadd00f, 0xdeadd010): it is no finalizer "
           "debug-info file, or a damaged one";
}

// Hints about the pairing of the finalizer file with the DWARF: none of its
// functions there, or all of them in another kernel's DWARF.
std::vector<std::string> pairingHints(const std::string& name, const line_mapper::KernelDebugData& kernel,
                                      const FunctionNames& functions) {
    const auto records = recordNamesOf(kernel.finalizerInfo);
    const auto& own = functions.at(name);
    // No comparison is possible without record names or without a function list for this kernel,
    // so no hint is given.
    if (!records || records->empty() || !own) return {};
    std::vector<std::string> missing;
    for (const std::string& record : *records) {
        if (own->count(record) == 0) missing.push_back(record);
    }
    if (missing.empty()) return {};
    // Runs as soon as one record is missing from the kernel's own DWARF. The first other kernel in
    // name order that has all the records is named.
    for (const auto& [other, names] : functions) {
        if (other == name || !names) continue;
        // The init-capture unwraps the optional and gives the lambda a plain reference, as C++17
        // does not let a lambda capture a structured binding by name.
        if (std::all_of(records->begin(), records->end(),
                        [&names = *names](const std::string& record) { return names.count(record) != 0; })) {
            return {"the finalizer file names the functions of kernel " + other + " (" + nameList(*records) +
                    "): it looks like " + other + "'s finalizer file, packed with " + name + "'s ELF image"};
        }
    }
    // A partial match gives no hint: with records a and b and only a in the DWARF, one of two is
    // missing. The hint below needs all of them missing.
    if (missing.size() < records->size()) return {};
    return {"no function of the finalizer file (" + nameList(*records) + ") is a function of the DWARF (" +
            nameList(std::vector<std::string>(own->begin(), own->end())) + ")"};
}

// Merges one kernel and looks for the most telling reason first. The three recognised errors each
// return with a single hint; other results, successful merges included, go through the pairing
// check and then the general warnings. Nothing is caught here, so an exception would end the whole
// command instead of marking one kernel.
Diagnosis diagnose(const std::string& name, const line_mapper::KernelDebugData& kernel,
                   const FunctionNames& functions) {
    Diagnosis diagnosis{name, mergeKernel(name, kernel), {}};
    const KernelMerge& merged = diagnosis.merged;
    std::vector<std::string>& hints = diagnosis.hints;
    if (!merged.ok && says(merged.error, dwarf_info::messages::noDwarf)) {
        hints.push_back("the ELF image holds no DWARF: compile the kernel with -g");
        return diagnosis;
    }
    if (!merged.ok && says(merged.error, dwarf_info::messages::unsupportedCompiler)) {
        hints.push_back(producerHint(kernel.elfImage));
        return diagnosis;
    }
    if (!merged.ok && says(merged.error, finalizer_debug_info::messages::incorrectMagic)) {
        hints.push_back(magicHint(kernel.finalizerInfo));
        return diagnosis;
    }
    // DWARF without functions pairs with no finalizer file; say that first.
    const auto& own = functions.at(name);
    // With an empty function set every record would count as missing, and the pairing hint would
    // hide the warnings below. An unset list may pass, as pairingHints returns nothing for it.
    if (!own || !own->empty()) hints = pairingHints(name, kernel, functions);
    // Only a fallback: a pairing hint, once found, replaces these warnings.
    if (hints.empty()) hints = mergeWarnings(kernel.elfImage, kernel.finalizerInfo, merged);
    return diagnosis;
}

// Writes the same fields for each kernel, whether it merged or not; "mappings" is a count, not a
// list. Strings go in without printable, since JSON has its own escaping.
void printJson(const std::vector<Diagnosis>& diagnoses) {
    std::string text;
    JsonWriter json(text);
    json.beginObject().key("kernels").beginArray();
    for (const Diagnosis& d : diagnoses) {
        json.beginObject().key("name").value(d.name);
        json.key("status").value(d.merged.ok ? "ok" : "error");
        json.key("mappings").value(static_cast<uint64_t>(d.merged.mappings.size()));
        json.key("error").value(d.merged.error);
        json.key("hints").beginArray();
        for (const std::string& hint : d.hints) json.value(hint);
        json.endArray().endObject();
    }
    json.endArray().endObject();
    std::fputs(text.c_str(), stdout);
}

int diagnoseContainer(const Arguments& arguments) {
    arguments.requirePositional(1);
    const Kernels kernels = readKernels(arguments.positional[0]);
    // Filled for all kernels before the first diagnosis, because pairingHints compares a kernel
    // with the others' functions.
    FunctionNames functions;
    for (const auto& [name, kernel] : kernels) {
        const auto code = codeFunctionsOf(kernel.elfImage);
        // Creates the entry even when no functions can be read, which the at() calls in diagnose
        // and pairingHints rely on. An unset optional means unknown, an empty set means the DWARF
        // has no functions.
        auto& names = functions[name];
        if (!code) continue;
        // Makes the set present before the loop, so an image with an empty function list still
        // counts as known.
        names.emplace();
        for (const CodeFunction& function : *code) names->insert(comparableName(function.name));
    }
    std::vector<Diagnosis> diagnoses;
    for (const auto& [name, kernel] : kernels) diagnoses.push_back(diagnose(name, kernel, functions));

    if (arguments.has("--json")) {
        printJson(diagnoses);
    } else {
        for (const Diagnosis& d : diagnoses) {
            if (d.merged.ok) {
                const std::size_t count = d.merged.mappings.size();
                std::printf("%s: ok (%zu %s)\n", printable(d.name).c_str(), count, count == 1 ? "mapping" : "mappings");
            } else {
                std::printf("%s: error: %s\n", printable(d.name).c_str(), printable(d.merged.error).c_str());
            }
            for (const std::string& hint : d.hints) std::printf("  hint: %s\n", printable(hint).c_str());
        }
    }
    // all_of is true for an empty range, so a container without kernels exits with 0. Hints do not
    // affect the exit code.
    const bool allOk = std::all_of(diagnoses.begin(), diagnoses.end(), [](const Diagnosis& d) { return d.merged.ok; });
    return allOk ? exitOk : exitFailed;
}

}  // namespace

// The extern declaration in command.h gives this const object external linkage; without it the
// name would be local to this source. The initialisers follow the member order of Command, and
// "--json" leaves takesValue false, so it is stored as a flag.
const Command diagnoseCommand = {
    "diagnose",
    "diagnose CONTAINER [--json]",
    "merge every kernel on its own and say why one fails",
    "Merges every kernel of the container independently, as the library's read\n"
    "would merge it, without stopping at the first failure, and prints one line\n"
    "per kernel in name order:\n"
    "  NAME: ok (N mappings)\n"
    "  NAME: error: <the library's error text and its cause>\n"
    "each followed by hints where the inputs show a reason: an ELF image with\n"
    "no DWARF, a producer other than clang or Vardo C (\"Unsupported compiler\n"
    "version\"), a finalizer file none of whose functions is in the DWARF, or\n"
    "one that names another kernel's functions. A kernel that merges but keeps\n"
    "no mapping is ok, with a hint. With --json one object {\"kernels\":\n"
    "[{\"name\", \"status\": \"ok\"|\"error\", \"mappings\", \"error\", \"hints\"}]}.\n"
    "CONTAINER '-' is standard input. Exit status 0 when every kernel merged,\n"
    "1 otherwise.\n",
    {{{"--json"}}},
    diagnoseContainer,
};

}  // namespace ocl_linemap
