// Packs kernels into a debug-info container, the input of the exported read.
// Hosts do this on their side; the tool and the tests use this one.
#pragma once

#include <string>
#include <vector>

#include "common/line_mapping.h"

namespace line_mapper {

struct ContainerKernel {
    std::string name;
    common::ByteArray elfImage;
    common::ByteArray finalizerInfo;
};

common::ByteArray writeContainer(const std::vector<ContainerKernel>& kernels);

}  // namespace line_mapper
