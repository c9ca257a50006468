// One kernel of a container merged on its own, as the library's read merges
// it, so that a failing kernel stops nothing but itself.
//
//   std::map<std::string, KernelDebugData> kernels = readKernels(containerPath);
//   KernelMerge merged = mergeKernel(name, kernels.at(name));
//   if (!merged.ok) std::puts(merged.error.c_str());   // "Unable to merge ... <cause>"
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/line_mapping.h"
#include "interface/kernel_debug_data.h"
#include "kernel_code_reader.h"

namespace ocl_linemap {

struct KernelMerge {
    bool ok = false;
    // The library's error text followed by its cause, as a failed read gives it.
    std::string error;
    common::LineMappingList mappings;
    // The files of this kernel alone: mappings index it.
    common::FileTable files;
    common::ByteArray mergedElf;
};

// The kernels of the container at `path` ("-": standard input), in name
// order. Throws Failure "'PATH': <the library's text>" for a container it
// refuses.
std::map<std::string, line_mapper::KernelDebugData> readKernels(const std::string& path);

KernelMerge mergeKernel(const std::string& name, const line_mapper::KernelDebugData& kernel);

// The subprograms with code of an ELF image in memory, with their inlined
// calls when asked for; nullopt when its DWARF cannot be read. `error`
// receives why.
std::optional<std::vector<CodeFunction>> codeFunctionsOf(const common::ByteArray& elf, std::string* error = nullptr,
                                                         bool inlinedCalls = false);

// A function's name as the merge compares it with a finalizer record's.
std::string comparableName(std::string name);

// One warning per thing a merge that succeeded did not find, worst first:
// no DWARF unit, no function of the finalizer file in the DWARF, no line
// mapping. Empty when the merge kept something to map.
std::vector<std::string> mergeWarnings(const common::ByteArray& elf, const common::ByteArray& finalizer,
                                       const KernelMerge& merged);

// The names of the finalizer file's function records, in file order;
// nullopt when the file cannot be read.
std::optional<std::vector<std::string>> recordNamesOf(const common::ByteArray& finalizer);

// "a, b, c", or "none".
std::string nameList(const std::vector<std::string>& names);

}  // namespace ocl_linemap
