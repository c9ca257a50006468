/*
 * Builds in one growing buffer the layout parseContainer() reads back, with sizes ahead of the
 * bytes they measure.
 */
#include "interface/container_writer.h"

#include "common/byte_writer.h"
#include "interface/line_mapper.h"

namespace line_mapper {

common::ByteArray writeContainer(const std::vector<ContainerKernel>& kernels) {
    common::ByteArray out;
    common::appendU32(out, containerMagic);
    // Zeros after the 4-byte magic, the 20 bytes the parser skips, put the count at offset 24.
    out.resize(24, 0);
    common::appendU32(out, static_cast<uint32_t>(kernels.size()));
    for (const ContainerKernel& kernel : kernels) {
        // Counts the zero byte pushed after the name: "main" gives 5.
        common::appendU32(out, static_cast<uint32_t>(kernel.name.size() + 1));
        common::appendU32(out, static_cast<uint32_t>(kernel.elfImage.size()));
        common::appendU32(out, static_cast<uint32_t>(kernel.finalizerInfo.size()));
        out.insert(out.end(), kernel.name.begin(), kernel.name.end());
        out.push_back(0);
        out.insert(out.end(), kernel.elfImage.begin(), kernel.elfImage.end());
        out.insert(out.end(), kernel.finalizerInfo.begin(), kernel.finalizerInfo.end());
    }
    return out;
}

}  // namespace line_mapper
