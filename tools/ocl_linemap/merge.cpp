#include <cstdio>

#include "command.h"
#include "merge/merge_debug_info.h"
#include "interface/line_mapper.h"
#include "mapping_output.h"

namespace ocl_linemap {
namespace {

int merge(const Arguments& arguments) {
    arguments.requirePositional(2);
    const std::string output = arguments.value("-o");
    if (output.empty()) throw UsageError("-o OUT is required");
    const std::string& elf = arguments.positional[0];
    const std::string& finalizer = arguments.positional[1];

    common::LineMappingList mappings;
    common::FileTable files;
    std::string error;
    if (!merge::mergeDebugInfo(elf.c_str(), finalizer.c_str(), output.c_str(),
                                              line_mapper::registerMapVersion, mappings, nullptr, &files,
                                              &error)) {
        throw Failure("Unable to merge " + elf + " with " + finalizer + ". " + error);
    }
    if (arguments.has("--json")) {
        std::string text;
        JsonWriter json(text);
        json.beginObject().key("output").value(output);
        writeFilesJson(json, files);
        writeMappingsJson(json, mappings);
        json.endObject();
        std::fputs(text.c_str(), stdout);
        return exitOk;
    }
    std::printf("wrote %s\n", output.c_str());
    printFileTable(files);
    printMappings("mappings", mappings, files);
    return exitOk;
}

}  // namespace

const Command mergeCommand = {
    "merge",
    "merge ELF FINALIZER -o OUT [--json]",
    "merge one kernel into a new ELF file",
    "Merges one kernel the way the library does for every kernel of a\n"
    "container: the front end's ELF file and the finalizer debug-info file give\n"
    "OUT, an ELF file whose DWARF describes the native code. Prints the source\n"
    "files and line mappings of the merge, or with --json one object\n"
    "{\"output\", \"files\", \"mappings\"} shaped as in 'show --json'.\n",
    {"-o"},
    {"--json"},
    merge,
};

}  // namespace ocl_linemap
