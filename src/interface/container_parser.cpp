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

std::string hexBytes(const unsigned char* bytes, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        char byte[4];
        std::snprintf(byte, sizeof byte, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += byte;
    }
    return text;
}

uint32_t u32At(const unsigned char* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

// Reads the container's parts, each refused by name and place when it
// would pass the end of the bytes handed over.
class ContainerCursor {
public:
    ContainerCursor(const void* container, std::size_t size) : in_(container, size), size_(size) {}

    const unsigned char* take(std::size_t n, const std::string& part) {
        if (n > in_.remaining()) {
            // In 64 bits: a 32-bit size past a 32-bit position does not fit 32.
            const uint64_t end = uint64_t{in_.position()} + n;
            throw common::ByteReader::Truncated("Debug info container is truncated at byte " + std::to_string(size_) +
                                                ": " + part + " would end at byte " + std::to_string(end) + ".");
        }
        return in_.take(n);
    }
    uint32_t u32(const std::string& part) { return u32At(take(4, part)); }

private:
    common::ByteReader in_;
    std::size_t size_;
};

}  // namespace

void LineMapper::parseContainer(const void* container, std::size_t size) {
    // An empty file handed to the tool comes as no bytes at all.
    if (size == 0) throw common::InputError("Debug info container is empty.");
    if (container == nullptr) throw common::InputError("No debug info container given (a null pointer).");
    ContainerCursor in(container, size);
    const unsigned char* magic = in.take(4, "the magic");
    static const unsigned char expected[4] = {containerMagic & 0xff, containerMagic >> 8 & 0xff,
                                              containerMagic >> 16 & 0xff, containerMagic >> 24};
    if (std::memcmp(magic, expected, 4) != 0) {
        throw common::InputError("Not a debug info container: it starts with " + hexBytes(magic, 4) +
                                 ", not with the magic " + hexBytes(expected, 4) + " (\"QAZU\").");
    }
    in.take(20, "the header");
    const uint32_t count = in.u32("the kernel count");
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
        const std::string entry = " of kernel entry " + std::to_string(i + 1) + " of " + std::to_string(count);
        const unsigned char* sizes = in.take(12, "the sizes" + entry);
        const uint32_t nameSize = u32At(sizes);
        const uint32_t elfSize = u32At(sizes + 4);
        const uint32_t finalizerSize = u32At(sizes + 8);
        const unsigned char* nameField = in.take(nameSize, "the name" + entry);
        std::size_t nameLength = 0;
        while (nameLength < nameSize && nameField[nameLength] != 0) ++nameLength;
        const unsigned char* elf = in.take(elfSize, "the ELF image" + entry);
        const unsigned char* finalizer = in.take(finalizerSize, "the finalizer blob" + entry);

        KernelDebugData& kernel = kernels[std::string(reinterpret_cast<const char*>(nameField), nameLength)];
        kernel = KernelDebugData{};
        kernel.elfImage = SharedBytes(imageOf(elf, elfSize));
        kernel.finalizerInfo.assign(finalizer, finalizer + finalizerSize);
    }
}

}  // namespace line_mapper
