#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "command.h"
#include "interface/line_mapper.h"
#include "ocl_line_mapper.h"

namespace ocl_linemap {
namespace {

int dump(const Arguments& arguments) {
    arguments.requirePositional(2);
    const std::string& directory = arguments.positional[1];
    const common::ByteArray container = readInput(arguments.positional[0]);
    // The library says only "invalid argument" of a directory it cannot
    // use; the system says which way it is unusable.
    std::error_code why;
    const auto kind = std::filesystem::status(directory, why);
    if (why) throw Failure(aboutPath(directory, why.message()));
    if (!std::filesystem::is_directory(kind)) throw systemFailure(directory, ENOTDIR);
    line_mapper::LineMapper mapper;
    std::string error;
    const bool readOk = mapper.read(container.data(), container.size(), &error) == 0;
    // A failed read still leaves the kernels merged before the failure, and
    // those are what one wants to look at.
    if (!readOk) std::fprintf(stderr, "ocl-linemap dump: error: %s\n", printable(aboutPath(arguments.positional[0], error)).c_str());

    const int32_t status = mapper.dump(directory);
    if (status == OCL_DBG_INVALID_ARGUMENT) throw systemFailure(directory, ENOTDIR);
    if (status != 0) throw Failure(aboutPath(directory, "cannot write every dump file into it"));
    for (const auto& entry : mapper.kernels) {
        const std::string name = printable(entry.first);
        std::printf("%s: %s.elf %s.dbg %s.dbgelf %s_line_mappings.txt\n", name.c_str(), name.c_str(), name.c_str(),
                    name.c_str(), name.c_str());
    }
    return readOk ? exitOk : exitFailed;
}

}  // namespace

const Command dumpCommand = {
    "dump",
    "dump CONTAINER DIR",
    "merge a container and write its debug data into a directory",
    "Reads the container as a host would, then writes into the existing\n"
    "directory DIR, per kernel: NAME.elf and NAME.dbg (the container's blobs),\n"
    "NAME.dbgelf (the merged ELF file) and NAME_line_mappings.txt (the\n"
    "listing). When a kernel cannot be merged the error is printed, the data\n"
    "read so far is still dumped, and the exit status is 1; 'ocl-linemap\n"
    "diagnose CONTAINER' then says what went wrong with each kernel.\n"
    "CONTAINER '-' is standard input.\n",
    {},
    dump,
};

}  // namespace ocl_linemap
