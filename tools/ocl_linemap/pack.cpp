/*
 * Turns NAME=ELF:FINALIZER arguments into kernels held in memory, then serialises them and writes
 * the container in one step. Every argument is parsed and its inputs read before output starts, so
 * a malformed argument throws with nothing written.
 */
#include <cstdio>
#include <vector>

#include "command.h"
#include "interface/container_writer.h"

namespace ocl_linemap {
namespace {

int pack(const Arguments& arguments) {
    const std::string output = arguments.value("-o");
    if (output.empty()) throw UsageError("-o OUT is required");
    std::vector<line_mapper::ContainerKernel> kernels;
    std::size_t fromStandardInput = 0;
    for (const std::string& argument : arguments.positional) {
        // The first ':' after the name ends the ELF path.
        const std::size_t equals = argument.find('=');
        // Searching from '=' lets NAME hold a ':' and leaves later colons to FINALIZER:
        // "k=a.elf:b:c" gives equals 1 and colon 7, so ELF is the 5 characters "a.elf" and
        // FINALIZER is "b:c".
        const std::size_t colon = equals == std::string::npos ? std::string::npos : argument.find(':', equals);
        if (colon == std::string::npos) throw UsageError("expected NAME=ELF:FINALIZER, got " + argument);
        // Each comparison adds 0 or 1, and the count runs across all arguments. It must be checked
        // before readInput, since a second read of standard input could not get the same bytes
        // again.
        fromStandardInput += argument.substr(equals + 1, colon - equals - 1) == standardStream;
        fromStandardInput += argument.substr(colon + 1) == standardStream;
        if (fromStandardInput > 1) throw UsageError("standard input ('-') can be read only once");
        kernels.push_back({argument.substr(0, equals), readInput(argument.substr(equals + 1, colon - equals - 1)),
                           readInput(argument.substr(colon + 1))});
    }
    // Without positional arguments this still writes a container, built from zero kernels.
    writeOutput(output, line_mapper::writeContainer(kernels));
    // With the container on standard output the summary moves out of its way.
    std::fprintf(output == standardStream ? stderr : stdout, "%s: %zu %s\n", printable(output).c_str(), kernels.size(), kernels.size() == 1 ? "kernel" : "kernels");
    return exitOk;
}

}  // namespace

const Command packCommand = {
    "pack",
    "pack -o OUT [NAME=ELF:FINALIZER ...]",
    "write a debug-info container",
    "Writes a debug-info container, the input a host hands to the library, with\n"
    "one kernel per argument: NAME is the kernel name, ELF the front end's ELF\n"
    "file with DWARF, FINALIZER the kernel's finalizer debug-info file. Kernels\n"
    "are stored in argument order; the library reads them in name order.\n"
    "OUT '-' writes the container to standard output; one ELF or FINALIZER\n"
    "may be '-' for standard input.\n",
    {{{"-o", "--output"}, true}},
    pack,
};

}  // namespace ocl_linemap
