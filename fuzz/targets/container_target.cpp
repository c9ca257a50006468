/*
 * Feeds arbitrary bytes to the container parser and checks that what it accepts survives a round
 * trip: the kernels are written out again, parsed by a second mapper and compared with the first.
 * Refused input ends the run quietly, while a broken invariant leaves as CheckFailure.
 */
#include <stdexcept>
#include <vector>

#include "fuzz_targets.h"
#include "interface/container_writer.h"
#include "interface/line_mapper.h"

namespace fuzz_targets {
namespace {

bool sameKernels(const line_mapper::LineMapper& a, const line_mapper::LineMapper& b) {
    // Tested first because the loop advances b's iterator alongside a's and would otherwise run
    // past its end.
    if (a.kernels.size() != b.kernels.size()) return false;
    auto other = b.kernels.begin();
    for (const auto& [name, kernel] : a.kernels) {
        if (name != other->first || kernel.elfImage != other->second.elfImage ||
            kernel.finalizerInfo != other->second.finalizerInfo || !other->second.mergedElf.empty()) {
            return false;
        }
        ++other;
    }
    return true;
}

}  // namespace

void runContainer(const uint8_t* data, std::size_t size) {
    line_mapper::LineMapper mapper;
    try {
        mapper.parseContainer(data, size);
    } catch (const std::exception&) {
        return;  // refused: a wrong magic or an entry that passes the end
    }

    std::size_t copied = 0;
    std::vector<line_mapper::ContainerKernel> kernels;
    for (const auto& [name, kernel] : mapper.kernels) {
        check(name.find('\0') == std::string::npos, "a kernel name holds its terminator");
        copied += kernel.elfImage.size() + kernel.finalizerInfo.size();
        kernels.push_back({name, kernel.elfImage, kernel.finalizerInfo});
    }
    // Later duplicates replace earlier ones, so the copies never add up to
    // more than the container.
    check(copied <= size, "the kernels hold more bytes than the container");

    const common::ByteArray rewritten = line_mapper::writeContainer(kernels);
    line_mapper::LineMapper again;
    // Outside the try block on purpose: a refusal of the library's own output must surface as a
    // fault.
    again.parseContainer(rewritten.data(), rewritten.size());
    check(sameKernels(mapper, again), "a written container parses to other kernels");
}

}  // namespace fuzz_targets
