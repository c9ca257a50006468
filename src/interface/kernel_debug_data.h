#pragma once

#include <cstddef>
#include <memory>
#include <utility>

#include "common/line_mapping.h"

namespace line_mapper {

// Bytes that every kernel carrying the same ones holds once: the kernels of
// one program carry one ELF image between them, however many they are.
// Read-only once made.
class SharedBytes {
public:
    SharedBytes() = default;
    explicit SharedBytes(std::shared_ptr<const common::ByteArray> bytes) : bytes_(std::move(bytes)) {}
    // Bytes of their own, shared with nobody yet.
    SharedBytes(common::ByteArray bytes) : bytes_(std::make_shared<const common::ByteArray>(std::move(bytes))) {}

    const common::ByteArray& bytes() const {
        static const common::ByteArray none;
        return bytes_ ? *bytes_ : none;
    }
    operator const common::ByteArray&() const { return bytes(); }
    const unsigned char* data() const { return bytes().data(); }
    std::size_t size() const { return bytes().size(); }
    bool empty() const { return bytes().empty(); }
    common::ByteArray::const_iterator begin() const { return bytes().begin(); }
    common::ByteArray::const_iterator end() const { return bytes().end(); }
    bool operator==(const SharedBytes& other) const { return bytes() == other.bytes(); }
    bool operator!=(const SharedBytes& other) const { return !(*this == other); }

private:
    std::shared_ptr<const common::ByteArray> bytes_;
};

// One kernel of a container, as copied out of it, plus the merged ELF file.
// Kernels whose ELF images are byte for byte the same share one copy.
struct KernelDebugData {
    SharedBytes elfImage;
    common::ByteArray finalizerInfo;
    common::ByteArray mergedElf;  // empty until the kernel's merge succeeded
};

}  // namespace line_mapper
