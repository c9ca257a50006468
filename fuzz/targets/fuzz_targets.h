// The bodies of the fuzz targets, without libFuzzer: fuzz/fuzzer_entry.cpp
// wraps each into a fuzzer, and the regression test replays kept inputs
// through the same functions.
//
//   fuzz_targets::runContainer(data, size);   // throws CheckFailure on a fault
//
// A target returns normally for every input the library handles correctly,
// including inputs the library refuses. A broken invariant throws
// CheckFailure; a crash or sanitizer report is a fault of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace fuzz_targets {

// Deliberately not a std::exception: the targets catch those from the
// library, and a broken invariant must never be mistaken for one of them.
class CheckFailure {
public:
    explicit CheckFailure(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }

private:
    std::string message_;
};

// `LineMapper::parseContainer` on exactly [data, data + size); what it
// parsed must survive a write and a second parse unchanged.
void runContainer(const uint8_t* data, std::size_t size);

// `parseFinalizerDebugInfo` with register-map version 31, then the address
// translation, the register lookups and the frame instructions of every
// record that was read.
void runFinalizer(const uint8_t* data, std::size_t size);

// The input describes a file table and line mappings (target_inputs.h);
// the table built from them is fetched through OclDbgGetLineMappings and
// must decode back to what went in. The input itself, the table cut short
// and the table with one field changed are decoded with the host-side
// decoder of ocl_line_mapper_table.h and with the library's own reader,
// which must accept the same tables and read the same contents.
void runTable(const uint8_t* data, std::size_t size);

// The input is an ELF image and a finalizer file (target_inputs.h); both
// are written to a private directory and merged.
void runMerge(const uint8_t* data, std::size_t size);

struct Target {
    const char* name;  // also the folder of its kept inputs in tests/regress
    void (*run)(const uint8_t* data, std::size_t size);
};

constexpr Target allTargets[] = {
    {"fuzz_container", runContainer},
    {"fuzz_finalizer", runFinalizer},
    {"fuzz_table", runTable},
    {"fuzz_merge", runMerge},
};

// Throws CheckFailure with `what` unless `condition` holds.
inline void check(bool condition, const std::string& what) {
    if (!condition) throw CheckFailure(what);
}

}  // namespace fuzz_targets
