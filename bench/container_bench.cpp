// Times what a host does with one program: a container of K kernels handed
// to the exported functions. A handle is created, the container read (every
// kernel merged), the table's size asked for and the table fetched, the
// handle released; the time is the read's.
//
//   linemap-bench-container CONTAINER [--runs N] [--dump DIR]
//
// --dump DIR also hands the last read's debug data to OclDbgDumpDebugData
// (every kernel's merged ELF file as DIR/<kernel>.dbgelf), after the timed
// read, so that the sizes of what the read made can be taken. Runs that
// measure leave it out: the dump's writes are no part of a read.
//
// Prints "read_ms <median>", "peak_kb <KiB>", and the table's kernels,
// mappings and bytes. Merged files stay in the temporary directory until the
// library is unloaded, so every run adds K of them: keep N small, or run it
// with --runs 1 in fresh processes.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "measure.h"
#include "ocl_line_mapper.h"
#include "ocl_line_mapper_table.h"

namespace {

struct Table {
    uint32_t kernels = 0;
    uint64_t mappings = 0;
    uint64_t bytes = 0;
};

// The status of the first call that failed, else OCL_DBG_SUCCESS; the
// handle is released either way.
int32_t readContainer(const std::vector<char>& container, const std::string& dumpDirectory, double& readMs,
                      Table& table) {
    OclDbgLineMapper handle = nullptr;
    int32_t status = OclDbgCreateLineMapper(&handle);
    if (status != OCL_DBG_SUCCESS) return status;
    readMs = bench::medianMs(1, [&] { status = OclDbgReadDebugInfo(handle, container.data()); });
    uint64_t size = 0;
    std::vector<unsigned char> buffer;
    if (status == OCL_DBG_SUCCESS) status = OclDbgGetLineMappings(handle, 0, nullptr, &size);
    if (status == OCL_DBG_SUCCESS) {
        buffer.resize(size);
        status = OclDbgGetLineMappings(handle, size, buffer.data(), nullptr);
    }
    if (status == OCL_DBG_SUCCESS && !dumpDirectory.empty()) status = OclDbgDumpDebugData(handle, dumpDirectory.c_str());
    const int32_t released = OclDbgReleaseLineMapper(handle);
    if (status != OCL_DBG_SUCCESS) return status;
    if (released != OCL_DBG_SUCCESS) return released;

    OclDbgTable decoded;
    if (OclDbgTableOpen(&decoded, buffer.data(), buffer.size()) != OCL_DBG_TABLE_OK) return OCL_DBG_FAILED;
    table = Table{decoded.kernelCount, 0, size};
    OclDbgTableCursor kernels = OclDbgTableKernels(&decoded);
    OclDbgTableKernel kernel;
    while (OclDbgTableNextKernel(&kernels, &kernel)) table.mappings += kernel.mappingCount;
    return OCL_DBG_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const int runs = bench::takeRuns(arguments, 1);
    const std::string dumpDirectory = bench::takeValue(arguments, "--dump");
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: %s CONTAINER [--runs N] [--dump DIR]\n", argv[0]);
        return 2;
    }
    // Read at its size in one go, as a host holds it: grown byte by byte,
    // the vector's last doubling would hold the old and the new buffer at
    // once and set the process's peak before the library runs.
    std::ifstream in(arguments[0], std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : std::streamoff(0);
    std::vector<char> container(size > 0 ? static_cast<std::size_t>(size) : 0);
    in.seekg(0);
    if (!in.read(container.data(), static_cast<std::streamsize>(container.size())) || container.empty()) {
        std::fprintf(stderr, "cannot read %s\n", arguments[0].c_str());
        return 1;
    }
    std::vector<double> times;
    Table table;
    for (int i = 0; i < runs; ++i) {
        double ms = 0;
        // Only the last run dumps, after every timed read.
        const int32_t status = readContainer(container, i + 1 == runs ? dumpDirectory : std::string(), ms, table);
        if (status != OCL_DBG_SUCCESS) {
            std::fprintf(stderr, "reading %s failed with %d\n", arguments[0].c_str(), status);
            return 1;
        }
        times.push_back(ms);
    }
    std::sort(times.begin(), times.end());
    std::printf("read_ms %.3f\npeak_kb %ld\nkernels %u\nmappings %llu\ntable_bytes %llu\n", times[times.size() / 2],
                bench::peakKb(), table.kernels, static_cast<unsigned long long>(table.mappings),
                static_cast<unsigned long long>(table.bytes));
    return 0;
}
