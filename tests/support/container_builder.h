// Raw container bytes for tests, including malformed ones the writer would
// never produce.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/line_mapping.h"

namespace test_support {

class ContainerBuilder {
public:
    explicit ContainerBuilder(uint32_t magic = 0x51415A55);
    // Bytes 4 to 23, which the parser must ignore.
    ContainerBuilder& header(unsigned char fill);
    // A kernel whose name field is `nameFieldSize` bytes (0: name + NUL).
    ContainerBuilder& kernel(const std::string& name, const std::string& elf, const std::string& finalizer,
                             uint32_t nameFieldSize = 0);
    // Overrides the kernel count written at offset 24.
    ContainerBuilder& count(uint32_t kernelCount);
    common::ByteArray bytes() const;

private:
    uint32_t magic_;
    unsigned char fill_ = 0;
    uint32_t count_ = 0;
    bool countSet_ = false;
    uint32_t kernels_ = 0;
    common::ByteArray body_;
};

// A version 3 finalizer file with one record per name, 0x1000 apart from
// 0x1000 on, each mapping every fourth front-end position up to 0x200 to the
// same native offset: what a kernel of the fixtures needs to merge.
common::ByteArray identityFinalizer(std::initializer_list<const char*> functions);

}  // namespace test_support
