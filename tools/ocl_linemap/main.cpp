// ocl-linemap: the line mapper from the command line. Packs debug-info
// containers, reads them as a host would, merges single kernels, dumps debug
// data and writes stand-in finalizer files for trying the library out.
#include <cstdio>
#include <string>

#include "command.h"

namespace {

using ocl_linemap::Command;

const Command* const commands[] = {
    &ocl_linemap::packCommand, &ocl_linemap::showCommand, &ocl_linemap::mergeCommand,
    &ocl_linemap::dumpCommand, &ocl_linemap::fakeFinalizerCommand,
};

void printUsage(std::FILE* stream) {
    std::fputs("usage: ocl-linemap <command> [arguments]\n\ncommands:\n", stream);
    for (const Command* command : commands) std::fprintf(stream, "  %-16s %s\n", command->name, command->summary);
    std::fputs("\nRun 'ocl-linemap <command> --help' for the arguments of one command.\n"
               "Exit status: 0 success, 1 the operation failed, 2 usage error.\n",
               stream);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return ocl_linemap::exitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return ocl_linemap::exitOk;
    }
    for (const Command* command : commands) {
        if (name == command->name) return ocl_linemap::runCommand(*command, argc - 2, argv + 2);
    }
    std::fprintf(stderr, "ocl-linemap: unknown command %s\n", name.c_str());
    printUsage(stderr);
    return ocl_linemap::exitUsage;
}
