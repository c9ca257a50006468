/*
 * Runs a container through the library's exported C interface and prints the decoded result.
 * Handle owns the library object, tableOf uses it to read the container and copy the table out,
 * and show decodes that copy for text or JSON output. Error text is stored per handle, so it has
 * to be fetched from the handle whose call failed while that handle is still alive.
 */
#include <cstdio>
#include <new>

#include "command.h"
#include "interface/line_mapping_table_reader.h"
#include "mapping_output.h"
#include "ocl_line_mapper.h"

namespace ocl_linemap {
namespace {

// A handle of the exported interface, released with the object.
class Handle {
public:
    Handle() {
        // Any status other than success becomes bad_alloc. The destructor does not run when the
        // constructor throws, so nothing is released in that case.
        if (OclDbgCreateLineMapper(&handle_) != OCL_DBG_SUCCESS) throw std::bad_alloc();
    }
    ~Handle() { OclDbgReleaseLineMapper(handle_); }
    // A copy would hold the same raw handle, and both destructors would release it.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    OclDbgLineMapper get() const { return handle_; }

    // The text of the handle's last failed call.
    std::string lastError() const {
        uint64_t size = 0;
        // The first call passes no buffer and only asks for the size; the second fills a buffer of
        // that size. Returning early on 0 also keeps size - 1 below from wrapping around.
        if (OclDbgGetLastError(handle_, 0, nullptr, &size) != OCL_DBG_SUCCESS || size == 0) return {};
        std::string text(size, '\0');
        if (OclDbgGetLastError(handle_, size, text.data(), nullptr) != OCL_DBG_SUCCESS) return {};
        // The reported size counts the terminating NUL, which std::string must not keep as text: a
        // size of 6 leaves 5 characters.
        text.resize(size - 1);
        return text;
    }

private:
    OclDbgLineMapper handle_ = nullptr;
};

// The table as a host receives it: read through the exports, sized, and
// copied out with the size query.
common::ByteArray tableOf(Handle& handle, const std::string& path, const common::ByteArray& container) {
    if (OclDbgReadDebugInfoSized(handle.get(), container.data(), container.size()) != OCL_DBG_SUCCESS) {
        // The message is built before the throw unwinds to show, which owns the handle, so the
        // handle is still valid here.
        throw Failure(aboutPath(path, handle.lastError()));
    }
    uint64_t size = 0;
    common::ByteArray table;
    // Failure of either the size query or the copy falls through to the one throw at the end.
    if (OclDbgGetLineMappings(handle.get(), 0, nullptr, &size) == OCL_DBG_SUCCESS) {
        table.resize(size);
        if (OclDbgGetLineMappings(handle.get(), size, table.data(), nullptr) == OCL_DBG_SUCCESS) return table;
    }
    throw Failure(aboutPath(path, handle.lastError()));
}

int show(const Arguments& arguments) {
    arguments.requirePositional(1);
    const std::string& path = arguments.positional[0];
    // Released when the table is printed, as a host releases its handle
    // once done with what it read: a signal meanwhile finds its files.
    Handle handle;
    // The temporary from readInput lives until this full expression ends, so the container bytes
    // stay valid through every library call in tableOf.
    const common::ByteArray bytes = tableOf(handle, path, readInput(path));
    const line_mapper::DecodedTable table = line_mapper::decodeTable(bytes.data(), bytes.size());
    // Runs ahead of the format choice so both formats get the warning; an empty kernel is still
    // printed and the exit code stays exitOk.
    for (const line_mapper::DecodedKernel& kernel : table.kernels) {
        if (kernel.records.empty()) {
            printWarning("show", "kernel " + kernel.name + ": found no line mapping; 'ocl-linemap diagnose' says why");
        }
    }
    if (arguments.has("--json")) {
        // The whole object is assembled in memory and written by a single fputs, after the last
        // endObject has closed it.
        std::string text;
        JsonWriter json(text);
        json.beginObject();
        writeFilesJson(json, table.files);
        json.key("kernels").beginArray();
        for (const line_mapper::DecodedKernel& kernel : table.kernels) {
            json.beginObject().key("name").value(kernel.name);
            writeMappingsJson(json, kernel.records);
            json.endObject();
        }
        json.endArray().endObject();
        std::fputs(text.c_str(), stdout);
        return exitOk;
    }
    printFileTable(table.files);
    for (const line_mapper::DecodedKernel& kernel : table.kernels) {
        // The file table goes along with each kernel's records because they refer to files by
        // index.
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
    "\"files\". When a kernel cannot be merged, prints the library's last error\n"
    "(the kernel and the reason) and exits with 1 ('ocl-linemap diagnose' merges every kernel on\n"
    "its own and says what went wrong with each). CONTAINER '-' is standard\n"
    "input. A kernel without mappings gets a warning on standard error.\n",
    {{{"--json"}}},
    show,
};

}  // namespace ocl_linemap
