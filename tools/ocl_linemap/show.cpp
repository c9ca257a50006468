/*
 * Reads a whole container through the library's LineMapper, decodes the table it produced and
 * prints that. A failed read ends the command before there is output, while a kernel without
 * mappings only causes a warning and is still listed. The warnings are issued before the choice
 * between text and JSON, so both forms get them.
 */
#include <cstdio>

#include "command.h"
#include "interface/line_mapper.h"
#include "interface/line_mapping_table_reader.h"
#include "mapping_output.h"

namespace ocl_linemap {
namespace {

int show(const Arguments& arguments) {
    arguments.requirePositional(1);
    const common::ByteArray container = readInput(arguments.positional[0]);
    line_mapper::LineMapper mapper;
    std::string error;
    // A nonzero result means failure, and the error text then becomes the message of the
    // exception. The table is used only past this point.
    if (mapper.read(container.data(), container.size(), &error) != 0) throw Failure(error);

    // The table as the host receives it, not the mapper's own lists.
    const line_mapper::DecodedTable table = line_mapper::decodeTable(mapper.table.data(), mapper.table.size());
    for (const line_mapper::DecodedKernel& kernel : table.kernels) {
        if (kernel.records.empty()) {
            printWarning("show", "kernel " + kernel.name + ": found no line mapping; 'ocl-linemap diagnose' says why");
        }
    }
    if (arguments.has("--json")) {
        std::string text;
        JsonWriter json(text);
        json.beginObject();
        // The files are written once for the whole container, since all kernels index the same
        // table; the "file" numbers under each kernel refer to this array.
        writeFilesJson(json, table.files);
        json.key("kernels").beginArray();
        for (const line_mapper::DecodedKernel& kernel : table.kernels) {
            json.beginObject().key("name").value(kernel.name);
            writeMappingsJson(json, kernel.records);
            json.endObject();
        }
        json.endArray().endObject();
        // The object is complete in memory before it is printed, so an exception while building it
        // leaves no truncated JSON on standard output.
        std::fputs(text.c_str(), stdout);
        return exitOk;
    }
    printFileTable(table.files);
    for (const line_mapper::DecodedKernel& kernel : table.kernels) {
        // A kernel with no records still gets its heading, with a count of 0.
        printMappings("kernel " + kernel.name, kernel.records, table.files);
    }
    return exitOk;
}

}  // namespace

const Command showCommand = {
    "show",
    "show CONTAINER [--json]",
    "merge a container and print its line-mapping table",
    "Reads the container as a host would: every kernel is merged and the\n"
    "line-mapping table is laid out and decoded. Prints the file table and each\n"
    "kernel's mappings as file:line:column -> native offset, or with --json one\n"
    "object {\"files\": [{\"name\", \"directory\"}], \"kernels\": [{\"name\",\n"
    "\"mappings\": [{\"line\", \"column\", \"offset\", \"file\"}]}]}; \"file\" indexes\n"
    "\"files\". When a kernel cannot be merged, prints the library's error and\n"
    "its cause and exits with 1 ('ocl-linemap diagnose' merges every kernel on\n"
    "its own and says what went wrong with each). CONTAINER '-' is standard\n"
    "input. A kernel without mappings gets a warning on standard error.\n",
    {{{"--json"}}},
    show,
};

}  // namespace ocl_linemap
