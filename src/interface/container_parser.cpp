#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/byte_reader.h"
#include "common/errors.h"
#include "interface/line_mapper.h"

namespace line_mapper {
namespace {

std::string hex(uint32_t value) {
    char text[9];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

void LineMapper::parseContainer(const void* container, std::size_t size) {
    if (container == nullptr) throw common::InputError("Debug info is null!");
    common::ByteReader in(container, size, "Debug info container is truncated.");
    uint32_t magic = in.u32();
    if (magic != containerMagic) {
        throw common::InputError("Magic mismatch in debug info header. Expected: " + hex(containerMagic) +
                                 ", Actual: " + hex(magic) + ".\n");
    }
    in.skip(20);
    uint32_t count = in.u32();
    // The program's image, which its kernels carry each, is copied once.
    std::vector<std::shared_ptr<const common::ByteArray>> images;
    const auto imageOf = [&images](const unsigned char* bytes, uint32_t size) {
        for (const auto& image : images) {
            if (image->size() == size && (size == 0 || std::memcmp(image->data(), bytes, size) == 0)) return image;
        }
        images.push_back(std::make_shared<const common::ByteArray>(bytes, bytes + size));
        return images.back();
    };
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t nameSize = in.u32();
        uint32_t elfSize = in.u32();
        uint32_t finalizerSize = in.u32();
        const unsigned char* nameField = in.take(nameSize);
        std::size_t nameLength = 0;
        while (nameLength < nameSize && nameField[nameLength] != 0) ++nameLength;
        const unsigned char* elf = in.take(elfSize);
        const unsigned char* finalizer = in.take(finalizerSize);

        KernelDebugData& kernel = kernels[std::string(reinterpret_cast<const char*>(nameField), nameLength)];
        kernel = KernelDebugData{};
        kernel.elfImage = SharedBytes(imageOf(elf, elfSize));
        kernel.finalizerInfo.assign(finalizer, finalizer + finalizerSize);
    }
}

}  // namespace line_mapper
