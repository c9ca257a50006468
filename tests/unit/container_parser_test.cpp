// Parsing the debug-info container into the handle's kernels.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/errors.h"
#include "interface/line_mapper.h"
#include "support/container_builder.h"

namespace {

using line_mapper::LineMapper;
using line_mapper::unknownSize;
using test_support::ContainerBuilder;

// Turns raw bytes into a string, so that blobs can be compared with literals and a failed check
// prints readable text.
std::string text(const common::ByteArray& bytes) { return {bytes.begin(), bytes.end()}; }

// Parses on a fresh mapper and returns the text of the exception, or an empty string when the
// parse succeeds, which can't be mistaken for an expected message. A `size` below `bytes.size()`
// presents a cut container without copying it; with the default the parser is given the array's
// real size.
std::string parseError(const common::ByteArray& bytes, std::size_t* kernelsLeft = nullptr,
                       std::size_t size = unknownSize) {
    LineMapper mapper;
    try {
        mapper.parseContainer(bytes.data(), size == unknownSize ? bytes.size() : size);
    } catch (const std::exception& e) {
        // Written only when the parse throws, while the mapper is still in scope, so the caller
        // can see what a refused container left behind.
        if (kernelsLeft != nullptr) *kernelsLeft = mapper.kernels.size();
        return e.what();
    }
    return "";
}

TEST(ContainerParser, NullAndWrongMagicAreRefused) {
    LineMapper mapper;
    // No size is passed here, so the null pointer itself has to be refused, and with the input
    // error type rather than just some exception.
    EXPECT_THROW(mapper.parseContainer(nullptr), common::InputError);
    // The value 99 is one the parse can't leave by itself, so the 0 checked below proves that the
    // count was really taken after the throw.
    std::size_t kernelsLeft = 99;
    EXPECT_EQ(parseError(ContainerBuilder(0).kernel("k", "e", "f").bytes(), &kernelsLeft),
              "Not a debug info container: it starts with 00 00 00 00, not with the magic 55 5a 41 51 (\"QAZU\").");
    EXPECT_EQ(kernelsLeft, 0u);
    // The message lists bytes in file order: 0x0BADF00D is stored little-endian as 0d f0 ad 0b. In
    // the same way 55 5a 41 51 reads as the value 0x51415a55, whose bytes from the highest down
    // spell QAZU.
    EXPECT_EQ(parseError(ContainerBuilder(0x0BADF00D).bytes()),
              "Not a debug info container: it starts with 0d f0 ad 0b, not with the magic 55 5a 41 51 (\"QAZU\").");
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
    // A prefix sorts before the longer name. With bytes compared as signed chars, \xC3 would be
    // negative and its name would come first instead of last.
    EXPECT_EQ(names, (std::vector<std::string>{"a", "ab", "b", "\xC3\xA9"}));
    // The later entry replaces the image and the finalizer blob together; a mix of a2 and a1 would
    // pair data of two different entries.
    EXPECT_EQ(text(mapper.kernels["a"].elfImage), "elf-a2");
    EXPECT_EQ(text(mapper.kernels["a"].finalizerInfo), "fin-a2");
    // Blobs of size zero are valid: the kernel is still held, just with nothing in that part.
    EXPECT_TRUE(mapper.kernels["ab"].finalizerInfo.empty());
    EXPECT_TRUE(mapper.kernels["\xC3\xA9"].elfImage.empty());
    // Parsing alone merges nothing, so the merged file is still empty here.
    EXPECT_TRUE(mapper.kernels["b"].mergedElf.empty());
}

// The kernels of one program carry the same image: it is held once, however
// many carry it, while an image that differs in one byte or in its length
// is a copy of its own.
TEST(ContainerParser, KernelsWithTheSameImageShareOneCopyOfIt) {
    // "other" stands between k2 and k3, so sharing can't rest on the entries being neighbours.
    // "programs" starts with all of "program", and "prograM" has its length, so neither a prefix
    // check nor a length check is enough.
    auto bytes = ContainerBuilder()
                     .kernel("k1", "program", "f1")
                     .kernel("k2", "program", "f2")
                     .kernel("other", "programs", "f3")
                     .kernel("k3", "program", "f4")
                     .kernel("near", "prograM", "f5")
                     .bytes();
    LineMapper mapper;
    mapper.parseContainer(bytes.data(), bytes.size());
    // Addresses are compared, since equal contents would also be found in separate copies.
    const common::ByteArray* program = &mapper.kernels["k1"].elfImage.bytes();
    EXPECT_EQ(&mapper.kernels["k2"].elfImage.bytes(), program);
    EXPECT_EQ(&mapper.kernels["k3"].elfImage.bytes(), program);
    EXPECT_NE(&mapper.kernels["other"].elfImage.bytes(), program);
    EXPECT_NE(&mapper.kernels["near"].elfImage.bytes(), program);
    EXPECT_EQ(text(*program), "program");
    EXPECT_EQ(text(mapper.kernels["other"].elfImage), "programs");
    EXPECT_EQ(text(mapper.kernels["near"].elfImage), "prograM");
    // Only the image is shared; each kernel keeps its own finalizer blob.
    EXPECT_EQ(text(mapper.kernels["k2"].finalizerInfo), "f2");
}

TEST(ContainerParser, AnOversizedNameFieldIsSkippedWhole) {
    // The name field claims 9 bytes where "k" and its NUL need 2. The image starts after all 9, so
    // a parser that went on from the NUL would read it 7 bytes too early and lose the next entry
    // as well.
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
    // The one real entry ends at 28 + 12 + 2 + 1 + 1 = 44, and the 12 bytes of sizes for a second
    // one would reach 56.
    EXPECT_EQ(parseError(tooMany),
              "Debug info container is truncated at byte 44: the sizes of kernel entry 2 of 1000 would end at byte 56.");
    // Each cut names the part it falls in: the header of 28 bytes, the
    // sizes (12), the name "kernel" with its NUL (7), the two blobs.
    auto full = ContainerBuilder().kernel("kernel", "elf-image", "finalizer").bytes();
    ASSERT_EQ(full.size(), 28u + 12 + 7 + 9 + 9);
    // Only the size passed in shrinks; the bytes past the cut are still in memory, so nothing but
    // the parser's bound check can stop the read. The full 65 bytes are left out, as they parse.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        SCOPED_TRACE(cut);
        // The bounds are the running ends of the parts. A cut of 30 has the whole count but not
        // the sizes, so the error names byte 40, where the sizes would end.
        const char* part = cut < 4    ? "the magic would end at byte 4."
                           : cut < 24 ? "the header would end at byte 24."
                           : cut < 28 ? "the kernel count would end at byte 28."
                           : cut < 40 ? "the sizes of kernel entry 1 of 1 would end at byte 40."
                           : cut < 47 ? "the name of kernel entry 1 of 1 would end at byte 47."
                           : cut < 56 ? "the ELF image of kernel entry 1 of 1 would end at byte 56."
                                      : "the finalizer blob of kernel entry 1 of 1 would end at byte 65.";
        // A size of 0 has a message of its own, without a part or an offset.
        const std::string expected = cut == 0 ? std::string("Debug info container is empty.")
                                              : "Debug info container is truncated at byte " + std::to_string(cut) + ": " + part;
        EXPECT_EQ(parseError(full, nullptr, cut), expected);
    }
}

}  // namespace
