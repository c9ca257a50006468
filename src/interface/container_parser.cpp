#include <cstdio>
#include <stdexcept>

#include "common/byte_reader.h"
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
    // An empty file handed to the tool comes as no bytes at all.
    if (size == 0) throw std::runtime_error("Debug info container is empty.");
    if (container == nullptr) throw std::logic_error("Debug info is null!");
    common::ByteReader in(container, size, "Debug info container is truncated.");
    uint32_t magic = in.u32();
    if (magic != containerMagic) {
        throw std::runtime_error("Magic mismatch in debug info header. Expected: " + hex(containerMagic) +
                                 ", Actual: " + hex(magic) + ".\n");
    }
    in.skip(20);
    uint32_t count = in.u32();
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
        kernel.elfImage.assign(elf, elf + elfSize);
        kernel.finalizerInfo.assign(finalizer, finalizer + finalizerSize);
    }
}

}  // namespace line_mapper
