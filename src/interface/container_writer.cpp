#include "interface/container_writer.h"

#include "interface/line_mapper.h"

namespace line_mapper {
namespace {

void putU32(common::ByteArray& out, uint64_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

common::ByteArray writeContainer(const std::vector<ContainerKernel>& kernels) {
    common::ByteArray out;
    putU32(out, containerMagic);
    out.resize(24, 0);
    putU32(out, kernels.size());
    for (const ContainerKernel& kernel : kernels) {
        putU32(out, kernel.name.size() + 1);
        putU32(out, kernel.elfImage.size());
        putU32(out, kernel.finalizerInfo.size());
        out.insert(out.end(), kernel.name.begin(), kernel.name.end());
        out.push_back(0);
        out.insert(out.end(), kernel.elfImage.begin(), kernel.elfImage.end());
        out.insert(out.end(), kernel.finalizerInfo.begin(), kernel.finalizerInfo.end());
    }
    return out;
}

}  // namespace line_mapper
