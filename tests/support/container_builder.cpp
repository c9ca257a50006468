/*
 * Assembles container bytes from chained calls, and a finalizer file to put in them. Calls to
 * kernel append to body_ in order, while header and count only store values; bytes then writes the
 * 28-byte header in front of the body, so those two may be called at any point.
 */
#include "support/container_builder.h"

#include "common/byte_writer.h"
#include "finalizer/finalizer_writer.h"

namespace test_support {

using common::appendU32;

ContainerBuilder::ContainerBuilder(uint32_t magic) : magic_(magic) {}

ContainerBuilder& ContainerBuilder::header(unsigned char fill) {
    fill_ = fill;
    return *this;
}

ContainerBuilder& ContainerBuilder::kernel(const std::string& name, const std::string& elf,
                                           const std::string& finalizer, uint32_t nameFieldSize) {
    uint32_t field = nameFieldSize != 0 ? nameFieldSize : static_cast<uint32_t>(name.size() + 1);
    appendU32(body_, field);
    appendU32(body_, static_cast<uint32_t>(elf.size()));
    appendU32(body_, static_cast<uint32_t>(finalizer.size()));
    common::ByteArray nameField(field, 0xEE);
    // A name longer than the field is cut and gets no NUL. "abc" in a field of 6 becomes a, b, c,
    // 0, 0xEE, 0xEE; in a field of 3 it has no terminator.
    for (std::size_t i = 0; i < name.size() && i < field; ++i) nameField[i] = static_cast<unsigned char>(name[i]);
    if (name.size() < field) nameField[name.size()] = 0;
    body_.insert(body_.end(), nameField.begin(), nameField.end());
    body_.insert(body_.end(), elf.begin(), elf.end());
    body_.insert(body_.end(), finalizer.begin(), finalizer.end());
    ++kernels_;
    return *this;
}

ContainerBuilder& ContainerBuilder::count(uint32_t kernelCount) {
    count_ = kernelCount;
    // The flag lets a test write a count of 0, which the value alone could not tell from unset.
    countSet_ = true;
    return *this;
}

common::ByteArray ContainerBuilder::bytes() const {
    common::ByteArray out;
    appendU32(out, magic_);
    // The magic already takes 4 bytes, so this adds 20 and the count lands at offset 24.
    out.resize(24, fill_);
    appendU32(out, countSet_ ? count_ : kernels_);
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

common::ByteArray identityFinalizer(std::initializer_list<const char*> functions) {
    finalizer_debug_info::FinalizerFileWriter file(3);
    uint32_t base = 0x1000;
    for (const char* name : functions) {
        auto& function = file.function(name, base);
        // The bound is inclusive: 129 entries, from 0 to 0x200.
        for (uint32_t position = 0; position <= 0x200; position += 4) function.index(position, position);
        base += 0x1000;
    }
    return file.bytes();
}

}  // namespace test_support
