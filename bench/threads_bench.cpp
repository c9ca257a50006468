// Reads per second of handles side by side: T threads, each with a handle
// of its own, read one container over and over (read, fetch the table)
// for a fixed time; the same with one thread; rounds alternate between the
// two so that the machine's noise falls on both.
//
//   linemap-bench-threads CONTAINER [--threads T] [--seconds S] [--rounds R]
//
// Defaults: 8 threads, 2 seconds a measurement, 3 rounds of (1 thread, T
// threads). Prints "reads_per_s_1", "reads_per_s_T" (the best round of
// each: noise only slows) and "ratio", their quotient; "reads_1" and
// "reads_T" count the reads of those rounds. Each handle's next read
// deletes the merged files of its last, so the temporary directory holds
// at most T reads' files.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "measure.h"
#include "ocl_line_mapper.h"

namespace {

// One read as a host makes it on `handle`; false when any call failed.
bool readOnce(OclDbgLineMapper handle, const std::vector<char>& container, std::vector<unsigned char>& table) {
    if (OclDbgReadDebugInfoSized(handle, container.data(), container.size()) != OCL_DBG_SUCCESS) return false;
    uint64_t size = 0;
    if (OclDbgGetLineMappings(handle, 0, nullptr, &size) != OCL_DBG_SUCCESS) return false;
    table.resize(size);
    return OclDbgGetLineMappings(handle, size, table.data(), nullptr) == OCL_DBG_SUCCESS;
}

struct Throughput {
    double readsPerSecond = 0;
    long reads = 0;
    bool failed = false;
};

// `threads` handles on as many threads, started together, each reading
// until `seconds` have passed since the start; a read under way then is
// finished and counted, and the time taken is the last one's end.
Throughput measure(const std::vector<char>& container, int threads, double seconds) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<long> reads{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    std::chrono::steady_clock::time_point start;
    const auto length = std::chrono::duration<double>(seconds);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            OclDbgLineMapper handle = nullptr;
            if (OclDbgCreateLineMapper(&handle) != OCL_DBG_SUCCESS) failed = true;
            std::vector<unsigned char> table;
            ++ready;
            while (!go) std::this_thread::yield();
            long mine = 0;
            while (!failed && handle != nullptr && std::chrono::steady_clock::now() - start < length) {
                if (!readOnce(handle, container, table)) failed = true;
                ++mine;
            }
            if (handle != nullptr) OclDbgReleaseLineMapper(handle);
            reads += mine;
        });
    }
    while (ready < threads) std::this_thread::yield();
    start = std::chrono::steady_clock::now();
    go = true;
    for (std::thread& worker : workers) worker.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {static_cast<double>(reads) / elapsed, reads, failed};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string threadsText = bench::takeValue(arguments, "--threads");
    const std::string secondsText = bench::takeValue(arguments, "--seconds");
    const std::string roundsText = bench::takeValue(arguments, "--rounds");
    const int threads = threadsText.empty() ? 8 : std::max(1, std::atoi(threadsText.c_str()));
    const double seconds = secondsText.empty() ? 2.0 : std::max(0.1, std::atof(secondsText.c_str()));
    const int rounds = roundsText.empty() ? 3 : std::max(1, std::atoi(roundsText.c_str()));
    if (arguments.size() != 1) {
        std::fprintf(stderr, "usage: %s CONTAINER [--threads T] [--seconds S] [--rounds R]\n", argv[0]);
        return 2;
    }
    const std::vector<char> container = bench::readContainerFile(arguments[0]);
    if (container.empty()) return 1;
    Throughput one;
    Throughput many;
    for (int round = 0; round < rounds; ++round) {
        for (const int count : {1, threads}) {
            const Throughput measured = measure(container, count, seconds);
            if (measured.failed) {
                std::fprintf(stderr, "a read of %s on %d threads failed\n", arguments[0].c_str(), count);
                return 1;
            }
            Throughput& best = count == 1 ? one : many;
            if (measured.readsPerSecond > best.readsPerSecond) best = measured;
        }
    }
    std::printf("reads_per_s_1 %.2f\nreads_per_s_%d %.2f\nreads_1 %ld\nreads_%d %ld\nratio %.2f\n", one.readsPerSecond,
                threads, many.readsPerSecond, one.reads, threads, many.reads,
                many.readsPerSecond / one.readsPerSecond);
    return 0;
}
