// Parsing the debug-info container into the handle's kernels.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/errors.h"
#include "interface/line_mapper.h"
#include "support/container_builder.h"

namespace {

using line_mapper::LineMapper;
using test_support::ContainerBuilder;

std::string text(const common::ByteArray& bytes) { return {bytes.begin(), bytes.end()}; }

std::string parseError(const common::ByteArray& bytes, std::size_t* kernelsLeft = nullptr) {
    LineMapper mapper;
    try {
        mapper.parseContainer(bytes.data(), bytes.size());
    } catch (const std::exception& e) {
        if (kernelsLeft != nullptr) *kernelsLeft = mapper.kernels.size();
        return e.what();
    }
    return "";
}

TEST(ContainerParser, NullAndWrongMagicAreRefused) {
    LineMapper mapper;
    EXPECT_THROW(mapper.parseContainer(nullptr), common::InputError);
    std::size_t kernelsLeft = 99;
    EXPECT_EQ(parseError(ContainerBuilder(0).kernel("k", "e", "f").bytes(), &kernelsLeft),
              "Magic mismatch in debug info header. Expected: 51415a55, Actual: 0.\n");
    EXPECT_EQ(kernelsLeft, 0u);
    EXPECT_EQ(parseError(ContainerBuilder(0x0BADF00D).bytes()),
              "Magic mismatch in debug info header. Expected: 51415a55, Actual: badf00d.\n");
}

TEST(ContainerParser, KernelsAreHeldInByteOrderAndTheLaterDuplicateWins) {
    auto bytes = ContainerBuilder()
                     .header(0xA5)  // bytes 4..23 are not interpreted
                     .kernel("b", "elf-b", "fin-b")
                     .kernel("a", "elf-a1", "fin-a1")
                     .kernel("ab", "elf-ab", "")
                     .kernel("a", "elf-a2", "fin-a2")
                     .kernel("\xC3\xA9", "", "")  // above every ASCII name as unsigned bytes
                     .bytes();
    LineMapper mapper;
    mapper.parseContainer(bytes.data(), bytes.size());
    std::vector<std::string> names;
    for (const auto& entry : mapper.kernels) names.push_back(entry.first);
    EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "\xC3\xA9"}));
    EXPECT_EQ(text(mapper.kernels["a"].elfImage), "elf-a2");
    EXPECT_EQ(text(mapper.kernels["a"].finalizerInfo), "fin-a2");
    EXPECT_TRUE(mapper.kernels["ab"].finalizerInfo.empty());
    EXPECT_TRUE(mapper.kernels["\xC3\xA9"].elfImage.empty());
    EXPECT_TRUE(mapper.kernels["b"].mergedElf.empty());
}

// The kernels of one program carry the same image: it is held once, however
// many carry it, while an image that differs in one byte or in its length
// is a copy of its own.
TEST(ContainerParser, KernelsWithTheSameImageShareOneCopyOfIt) {
    auto bytes = ContainerBuilder()
                     .kernel("k1", "program", "f1")
                     .kernel("k2", "program", "f2")
                     .kernel("other", "programs", "f3")
                     .kernel("k3", "program", "f4")
                     .kernel("near", "prograM", "f5")
                     .bytes();
    LineMapper mapper;
    mapper.parseContainer(bytes.data(), bytes.size());
    const common::ByteArray* program = &mapper.kernels["k1"].elfImage.bytes();
    EXPECT_EQ(&mapper.kernels["k2"].elfImage.bytes(), program);
    EXPECT_EQ(&mapper.kernels["k3"].elfImage.bytes(), program);
    EXPECT_NE(&mapper.kernels["other"].elfImage.bytes(), program);
    EXPECT_NE(&mapper.kernels["near"].elfImage.bytes(), program);
    EXPECT_EQ(text(*program), "program");
    EXPECT_EQ(text(mapper.kernels["other"].elfImage), "programs");
    EXPECT_EQ(text(mapper.kernels["near"].elfImage), "prograM");
    EXPECT_EQ(text(mapper.kernels["k2"].finalizerInfo), "f2");
}

TEST(ContainerParser, AnOversizedNameFieldIsSkippedWhole) {
    auto bytes = ContainerBuilder().kernel("k", "ELF", "FIN", 9).kernel("", "x", "y").bytes();
    LineMapper mapper;
    mapper.parseContainer(bytes.data(), bytes.size());
    ASSERT_EQ(mapper.kernels.size(), 2u);
    EXPECT_EQ(text(mapper.kernels["k"].elfImage), "ELF");
    EXPECT_EQ(text(mapper.kernels["k"].finalizerInfo), "FIN");
    EXPECT_EQ(text(mapper.kernels[""].elfImage), "x");
}

TEST(ContainerParser, BoundedInputThatEndsEarlyIsRefused) {
    // A count that points past the buffer, and a size that does.
    auto tooMany = ContainerBuilder().kernel("k", "e", "f").count(1000).bytes();
    EXPECT_EQ(parseError(tooMany), "Debug info container is truncated.");
    auto full = ContainerBuilder().kernel("kernel", "elf-image", "finalizer").bytes();
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        LineMapper mapper;
        EXPECT_THROW(mapper.parseContainer(full.data(), cut), common::InputError) << cut;
    }
}

}  // namespace
