// ocl-linemap: the line mapper from the command line. Packs debug-info
// containers, reads them as a host would, merges single kernels, explains
// failed reads, answers native offsets, dumps debug data and writes stand-in
// finalizer files for trying the library out.
#include <atomic>
#include <cstdio>
#include <string>

#include "command.h"
#include "interface/temp_file.h"
#include "ocl_line_mapper.h"
#include "platform/platform.h"

namespace {

using ocl_linemap::Command;

const Command* const commands[] = {
    &ocl_linemap::packCommand,     &ocl_linemap::showCommand,   &ocl_linemap::mergeCommand,
    &ocl_linemap::dumpCommand,     &ocl_linemap::diagnoseCommand, &ocl_linemap::lookupCommand,
    &ocl_linemap::fakeFinalizerCommand,
};

void printUsage(std::FILE* stream) {
    std::fputs("usage: ocl-linemap <command> [arguments]\n"
               "       ocl-linemap --version | --help\n\ncommands:\n",
               stream);
    for (const Command* command : commands) std::fprintf(stream, "  %-16s %s\n", command->name, command->summary);
    std::fputs("\nRun 'ocl-linemap <command> --help' for the arguments of one command.\n"
               "Options may be given as -oFILE, -o FILE, --output=FILE or --output FILE,\n"
               "a long one shortened to a prefix that names it alone (--out=FILE);\n"
               "'--' ends the options, and '-' names standard input (or standard output\n"
               "after -o) where a command says so.\n"
               "Exit status: 0 success, 1 the operation failed, 2 usage error.\n",
               stream);
}

// The tool is built with the library it carries, so one version is both's:
// the headers' and the one the library's own export answers.
void printVersion() {
    std::printf("ocl-linemap %d.%d.%d\n", OCL_LINE_MAPPER_VERSION_MAJOR, OCL_LINE_MAPPER_VERSION_MINOR,
                OCL_LINE_MAPPER_VERSION_PATCH);
    const uint32_t library = OclDbgGetVersion();
    std::printf("OpenCL kernel line mapper library %u.%u.%u\n", library >> 16, library >> 8 & 0xff, library & 0xff);
}

// Set once the command has returned: from then on the static destructors
// delete the files, and a signal is left to the process that is ending.
std::atomic<bool> finishing{false};

// Interrupted, the tool takes every temporary and merged file with it and
// ends as a shell reports a death by the signal.
void endOnSignal(int signal) {
    if (finishing) return;
    line_mapper::privateDirectories().removeAllAndStop();
    platform::exitNow(128 + signal);
}

int run(int argc, char** argv) {
    if (argc < 2) {
        printUsage(stderr);
        return ocl_linemap::exitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help") {
        printUsage(stdout);
        return ocl_linemap::exitOk;
    }
    if (name == "--version") {
        printVersion();
        return ocl_linemap::exitOk;
    }
    for (const Command* command : commands) {
        if (name == command->name) return ocl_linemap::runCommand(*command, argc - 2, argv + 2);
    }
    std::fprintf(stderr, "ocl-linemap: error: unknown command %s\n", ocl_linemap::printable(name).c_str());
    printUsage(stderr);
    return ocl_linemap::exitUsage;
}

}  // namespace

int main(int argc, char** argv) {
    platform::onTerminationSignal(endOnSignal);
    const int status = run(argc, argv);
    finishing = true;
    return status;
}
