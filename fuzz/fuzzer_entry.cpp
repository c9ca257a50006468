// The libFuzzer entry of one target; LINEMAP_FUZZ_TARGET names its body.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "targets/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    try {
        fuzz_targets::LINEMAP_FUZZ_TARGET(data, size);
    } catch (const fuzz_targets::CheckFailure& failure) {
        std::fprintf(stderr, "check failed: %s\n", failure.message().c_str());
        std::abort();
    } catch (const std::exception& e) {
        // The targets catch what the library may raise; anything else is a
        // fault of the library or of the target.
        std::fprintf(stderr, "uncaught exception: %s\n", e.what());
        std::abort();
    }
    return 0;
}
