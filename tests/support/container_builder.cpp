#include "support/container_builder.h"

namespace test_support {
namespace {

void putU32(common::ByteArray& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

}  // namespace

ContainerBuilder::ContainerBuilder(uint32_t magic) : magic_(magic) {}

ContainerBuilder& ContainerBuilder::header(unsigned char fill) {
    fill_ = fill;
    return *this;
}

ContainerBuilder& ContainerBuilder::kernel(const std::string& name, const std::string& elf,
                                           const std::string& finalizer, uint32_t nameFieldSize) {
    uint32_t field = nameFieldSize != 0 ? nameFieldSize : static_cast<uint32_t>(name.size() + 1);
    putU32(body_, field);
    putU32(body_, static_cast<uint32_t>(elf.size()));
    putU32(body_, static_cast<uint32_t>(finalizer.size()));
    common::ByteArray nameField(field, 0xEE);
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
    countSet_ = true;
    return *this;
}

common::ByteArray ContainerBuilder::bytes() const {
    common::ByteArray out;
    putU32(out, magic_);
    out.resize(24, fill_);
    putU32(out, countSet_ ? count_ : kernels_);
    out.insert(out.end(), body_.begin(), body_.end());
    return out;
}

}  // namespace test_support
