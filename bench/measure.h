// Timing, peak memory and callgrind collection shared by the benchmark
// programs.
//
//   const int runs = bench::takeRuns(arguments, 3);        // --runs N
//   double ms = bench::medianMs(runs, [&] { work(); });
//   std::printf("peak_kb %ld\n", bench::peakKb());
//
// Only the work itself is collected when the program runs under
// `valgrind --tool=callgrind --collect-atstart=no`.
#pragma once

#include <sys/resource.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace bench {

// The process's peak resident set in KiB, start-up included.
inline long peakKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs `work` `runs` times and returns the median wall time in milliseconds.
// Each run is a callgrind collection region of its own, so a collected
// program runs once.
template <typename Work>
double medianMs(int runs, Work work) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        CALLGRIND_TOGGLE_COLLECT;
        work();
        CALLGRIND_TOGGLE_COLLECT;
        const auto end = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The value of `OPTION VALUE` among the arguments (both removed from them),
// else an empty string.
inline std::string takeValue(std::vector<std::string>& arguments, const std::string& option) {
    for (std::size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == option) {
            std::string value = arguments[i + 1];
            arguments.erase(arguments.begin() + static_cast<std::ptrdiff_t>(i),
                            arguments.begin() + static_cast<std::ptrdiff_t>(i) + 2);
            return value;
        }
    }
    return {};
}

// The value of `--runs N` among the arguments (removed from them), else
// `fallback`.
inline int takeRuns(std::vector<std::string>& arguments, int fallback) {
    const std::string runs = takeValue(arguments, "--runs");
    return runs.empty() ? fallback : std::max(1, std::atoi(runs.c_str()));
}

// The whole of a container file given on the command line; empty (after
// saying so on stderr) when it cannot be read or holds nothing. Read at its
// size in one go, as a host holds it: grown byte by byte, the vector's last
// doubling would hold the old and the new buffer at once and set the
// process's peak before the library runs.
inline std::vector<char> readContainerFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : std::streamoff(0);
    std::vector<char> bytes(size > 0 ? static_cast<std::size_t>(size) : 0);
    in.seekg(0);
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size())) || bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        bytes.clear();
    }
    return bytes;
}

}  // namespace bench
