#include "command.h"

#include <cstdio>
#include <fstream>

#include "common/file_handles.h"

namespace ocl_linemap {
namespace {

struct Parsed {
    Arguments arguments;
    bool help = false;
};

Parsed parse(const Command& command, int argc, char** argv) {
    Parsed parsed;
    bool optionsEnded = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            parsed.arguments.positional.push_back(arg);
        } else if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "--help" || arg == "-h") {
            parsed.help = true;
        } else if (command.flagOptions.count(arg) != 0) {
            parsed.arguments.flags.insert(arg);
        } else if (command.valueOptions.count(arg) != 0) {
            if (i + 1 >= argc) throw UsageError(arg + " needs a value");
            parsed.arguments.values[arg] = argv[++i];
        } else {
            throw UsageError("unknown option " + arg);
        }
    }
    return parsed;
}

}  // namespace

std::string Arguments::value(const std::string& option, const std::string& fallback) const {
    auto found = values.find(option);
    return found == values.end() ? fallback : found->second;
}

void Arguments::requirePositional(std::size_t count) const {
    if (positional.size() < count) throw UsageError("missing arguments");
    if (positional.size() > count) throw UsageError("unexpected argument " + positional[count]);
}

int runCommand(const Command& command, int argc, char** argv) {
    try {
        Parsed parsed = parse(command, argc, argv);
        if (parsed.help) {
            std::printf("usage: ocl-linemap %s\n\n%s", command.synopsis, command.description);
            return exitOk;
        }
        return command.run(parsed.arguments);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "ocl-linemap %s: %s\nusage: ocl-linemap %s\n", command.name, e.what(),
                     command.synopsis);
        return exitUsage;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ocl-linemap %s: %s\n", command.name, e.what());
        return exitFailed;
    }
}

common::ByteArray readWholeFile(const std::string& path) {
    common::ByteArray bytes;
    if (common::readWholeFile(path, bytes) != common::FileRead::ok) throw Failure("cannot read " + path);
    return bytes;
}

void writeWholeFile(const std::string& path, const common::ByteArray& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) throw Failure("cannot write " + path);
}

}  // namespace ocl_linemap
