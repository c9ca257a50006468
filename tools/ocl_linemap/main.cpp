// ocl-linemap: packs debug-info containers and reads them as a host would.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "interface/container_writer.h"
#include "interface/line_mapper.h"
#include "interface/line_mapping_table_reader.h"

namespace {

constexpr int exitOk = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;

const char* const usageText =
    "usage: ocl-linemap <command> [options]\n"
    "\n"
    "commands:\n"
    "  pack -o OUT [NAME=ELF:FINALIZER ...]   write a debug-info container\n"
    "  show CONTAINER                         merge a container and print its line mappings\n"
    "\n"
    "Run 'ocl-linemap <command> --help' for the options of one command.\n";

bool readWholeFile(const std::string& path, common::ByteArray& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool writeWholeFile(const std::string& path, const common::ByteArray& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return static_cast<bool>(out);
}

bool wantsHelp(int argc, char** argv) {
    for (int i = 0; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    return false;
}

int pack(int argc, char** argv) {
    static const char* help =
        "usage: ocl-linemap pack -o OUT [NAME=ELF:FINALIZER ...]\n"
        "Writes a debug-info container with one kernel per argument: NAME is the\n"
        "kernel name, ELF the front end's ELF file, FINALIZER its finalizer file.\n";
    if (wantsHelp(argc, argv)) return std::fputs(help, stdout), exitOk;
    std::string output;
    std::vector<line_mapper::ContainerKernel> kernels;
    for (int i = 0; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "-o" && i + 1 < argc) {
            output = argv[++i];
            continue;
        }
        std::size_t eq = arg.find('=');
        std::size_t colon = arg.find(':', eq == std::string::npos ? 0 : eq);
        if (eq == std::string::npos || colon == std::string::npos) return std::fputs(help, stderr), exitUsage;
        line_mapper::ContainerKernel kernel{arg.substr(0, eq), {}, {}};
        std::string elf = arg.substr(eq + 1, colon - eq - 1);
        std::string finalizer = arg.substr(colon + 1);
        if (!readWholeFile(elf, kernel.elfImage) || !readWholeFile(finalizer, kernel.finalizerInfo)) {
            std::fprintf(stderr, "ocl-linemap: cannot read %s or %s\n", elf.c_str(), finalizer.c_str());
            return exitFailed;
        }
        kernels.push_back(std::move(kernel));
    }
    if (output.empty()) return std::fputs(help, stderr), exitUsage;
    if (!writeWholeFile(output, line_mapper::writeContainer(kernels))) {
        std::fprintf(stderr, "ocl-linemap: cannot write %s\n", output.c_str());
        return exitFailed;
    }
    return exitOk;
}

void printTable(const line_mapper::DecodedTable& table) {
    std::printf("files: %zu\n", table.files.size());
    for (std::size_t i = 0; i < table.files.size(); ++i) {
        const auto& [name, dir] = table.files[i];
        std::printf("  [%zu] %s%s%s\n", i, dir.c_str(), dir.empty() ? "" : "/", name.c_str());
    }
    for (const line_mapper::DecodedKernel& kernel : table.kernels) {
        std::printf("kernel %s: %zu mappings\n", kernel.name.c_str(), kernel.records.size());
        for (const common::LineMapping& r : kernel.records) {
            std::string file = r.fileIndex < table.files.size() ? table.files[r.fileIndex].first : "?";
            std::string where = file + ":" + std::to_string(r.line) + ":" + std::to_string(r.column);
            std::printf("  %-40s -> 0x%x\n", where.c_str(), r.offset);
        }
    }
}

int show(int argc, char** argv) {
    static const char* help =
        "usage: ocl-linemap show CONTAINER\n"
        "Reads the container as a host would and prints the file table and every\n"
        "kernel's line mappings.\n";
    if (wantsHelp(argc, argv)) return std::fputs(help, stdout), exitOk;
    if (argc != 1) return std::fputs(help, stderr), exitUsage;
    common::ByteArray container;
    if (!readWholeFile(argv[0], container)) {
        std::fprintf(stderr, "ocl-linemap: cannot read %s\n", argv[0]);
        return exitFailed;
    }
    line_mapper::LineMapper mapper;
    std::string error;
    if (mapper.read(container.data(), container.size(), &error) != 0) {
        std::fprintf(stderr, "ocl-linemap: %s\n", error.c_str());
        return exitFailed;
    }
    printTable(line_mapper::decodeTable(mapper.table.data(), mapper.table.size()));
    return exitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return std::fputs(usageText, stderr), exitUsage;
    std::string command = argv[1];
    try {
        if (command == "pack") return pack(argc - 2, argv + 2);
        if (command == "show") return show(argc - 2, argv + 2);
        if (command == "--help" || command == "-h") return std::fputs(usageText, stdout), exitOk;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "ocl-linemap: %s\n", e.what());
        return exitFailed;
    }
    std::fputs(usageText, stderr);
    return exitUsage;
}
