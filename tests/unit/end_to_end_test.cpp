// A container of clang-compiled kernels read as a host reads it, checked row
// by row against mappings worked out by hand from the kernel's line rows and
// the finalizer maps below.
#include <gtest/gtest.h>

#include <regex>

#include "finalizer/finalizer_writer.h"
#include "interface/line_mapper.h"
#include "interface/line_mapping_table_reader.h"
#include "ocl_line_mapper.h"
#include "support/container_builder.h"
#include "support/dwarf_oracles.h"
#include "support/temp_dir.h"

namespace {

using finalizer_debug_info::FinalizerFileWriter;

// Packs clang-compiled objects and a hand-made finalizer map into a container, runs it through the
// mapper and compares the result with one list of expected rows. The first test goes through the
// exported C functions and decodes the table they return; the second calls LineMapper directly and
// reads the rows back from the merged ELF with llvm-dwarfdump. Both share expectedRows, so a
// change to the pairs in saxpyFinalizer or to a fixture means working those rows out again.
std::string fixture(const std::string& name) {
    auto bytes = test_support::readFileBytes(std::string(LINEMAP_FIXTURE_DIR) + "/" + name);
    return {bytes.begin(), bytes.end()};
}

// twice() at native 0, saxpy() at native 0x400; keys are front-end offsets
// from each function's low_pc.
std::string saxpyFinalizer() {
    FinalizerFileWriter file(3);
    auto& twice = file.function("twice", 0);
    // The same pairs go into the index map and the offset map, so the expected rows hold whichever
    // of the two a lookup uses.
    for (auto [key, value] : {std::pair{0x0, 0x0}, {0x9, 0x8}, {0xe, 0x10}, {0x13, 0x18}, {0x15, 0x20}})
        twice.index(key, value).offset(key, value);
    auto& saxpy = file.function("saxpy", 0x400);
    // Values are relative to the function's base: key 0x17 gives 0x400 + 0x8 = 0x408. The last
    // pair gives 0x440, which no expected row has; it is the address of the row that ends the
    // sequence.
    for (auto [key, value] :
         {std::pair{0x0, 0x0}, {0x17, 0x8}, {0x1f, 0x10}, {0x36, 0x20}, {0x50, 0x30}, {0x5d, 0x38}, {0x63, 0x40}})
        saxpy.index(key, value).offset(key, value);
    auto bytes = file.bytes();
    return {bytes.begin(), bytes.end()};
}

// The offset is the native one with the function's base already added. The second test fills the
// same type from the dump.
struct Row {
    uint32_t line, column, offset;
};

// Input rows of saxpy.cl at -O0 and where the maps put them; the last input
// row ends the sequence and gives no mapping.
const Row expectedRows[] = {
    {3, 0, 0x0},     {4, 12, 0x8},    {4, 14, 0x10},   {4, 5, 0x18},    {7, 0, 0x400},   {8, 13, 0x408},
    {8, 9, 0x410},   {9, 12, 0x410},  {9, 22, 0x420},  {9, 24, 0x420},  {9, 22, 0x420},  {9, 16, 0x420},
    {9, 30, 0x430},  {9, 32, 0x430},  {9, 30, 0x430},  {9, 28, 0x430},  {9, 10, 0x438},  {10, 1, 0x438},
};

line_mapper::DecodedTable readAsHost(const common::ByteArray& container) {
    OclDbgLineMapper handle = nullptr;
    EXPECT_EQ(OclDbgCreateLineMapper(&handle), 0);
    EXPECT_EQ(OclDbgReadDebugInfo(handle, container.data()), 0);
    uint64_t size = 0;
    // The first fetch passes no buffer and asks for the size; the second passes a buffer of
    // exactly that size.
    EXPECT_EQ(OclDbgGetLineMappings(handle, 0, nullptr, &size), 0);
    common::ByteArray table(size);
    EXPECT_EQ(OclDbgGetLineMappings(handle, size, table.data(), nullptr), 0);
    EXPECT_EQ(OclDbgReleaseLineMapper(handle), 0);
    // The handle is already released here; the table lives in the local buffer, so decoding does
    // not need it.
    return line_mapper::decodeTable(table.data(), table.size());
}

TEST(EndToEnd, ContainerOfTwoKernelsGivesTheExpectedTable) {
    test_support::TempDir tmp;
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.path());
    const std::string finalizer = saxpyFinalizer();
    // The same kernel at DWARF 2 and 4 must map identically; the second
    // kernel's file indices start after the first kernel's files.
    auto container = test_support::ContainerBuilder()
                         .kernel("saxpy_dwarf4", fixture("saxpy_g4_O0.o"), finalizer)
                         .kernel("saxpy_dwarf2", fixture("saxpy_g2_O0.o"), finalizer)
                         .bytes();
    line_mapper::DecodedTable table = readAsHost(container);

    // Both objects come from one source, yet the table keeps two equal file entries, one per
    // kernel, instead of merging them.
    const std::string directory = std::string(LINEMAP_SOURCE_DIR) + "/tests/fixtures";
    EXPECT_EQ(table.files, (common::FileTable{{"saxpy.cl", directory}, {"saxpy.cl", directory}}));
    ASSERT_EQ(table.kernels.size(), 2u);
    for (uint32_t k = 0; k < 2; ++k) {
        const line_mapper::DecodedKernel& kernel = table.kernels[k];
        // Kernels come back in name order: saxpy_dwarf4 was added first but is expected at index
        // 1.
        EXPECT_EQ(kernel.name, k == 0 ? "saxpy_dwarf2" : "saxpy_dwarf4");
        // Fatal on a mismatch, because the loop below uses the same index for both lists.
        ASSERT_EQ(kernel.records.size(), std::size(expectedRows)) << kernel.name;
        for (std::size_t i = 0; i < kernel.records.size(); ++i) {
            const common::LineMapping& got = kernel.records[i];
            const Row& want = expectedRows[i];
            EXPECT_EQ(got.line, want.line) << kernel.name << " row " << i;
            EXPECT_EQ(got.column, want.column) << kernel.name << " row " << i;
            EXPECT_EQ(got.offset, want.offset) << kernel.name << " row " << i;
            EXPECT_EQ(got.fileIndex, k) << kernel.name << " row " << i;
        }
    }
}

TEST(EndToEnd, MergedLineProgramCarriesTheNativeAddresses) {
    test_support::TempDir tmp;
    test_support::ScopedEnv tmpdir("TMPDIR", tmp.path());
    auto container = test_support::ContainerBuilder().kernel("k", fixture("saxpy_g2_O0.o"), saxpyFinalizer()).bytes();
    line_mapper::LineMapper mapper;
    std::string error;
    ASSERT_EQ(mapper.read(container.data(), container.size(), &error), 0) << error;
    // The merged ELF is in memory; it goes to disk so that the external tools can open it.
    test_support::writeFileBytes(tmp.file("k.elf"), mapper.kernels.at("k").mergedElf);
    EXPECT_EQ(test_support::independentReadersComplain(tmp.file("k.elf")), "");

    auto dump = test_support::runCommand("llvm-dwarfdump-14 --debug-line '" + tmp.file("k.elf") + "'");
    ASSERT_EQ(dump.status, 0) << dump.output;
    // Group 1 is the address, 2 the line and 3 the column. The leading newline ties a match to the
    // start of an output line.
    std::regex rowPattern("\\n0x([0-9a-f]{16}) +([0-9]+) +([0-9]+) +([0-9]+)");
    std::vector<Row> rows;
    for (std::sregex_iterator it(dump.output.begin(), dump.output.end(), rowPattern), end; it != end; ++it) {
        rows.push_back({static_cast<uint32_t>(std::stoul((*it)[2])), static_cast<uint32_t>(std::stoul((*it)[3])),
                        static_cast<uint32_t>(std::stoul((*it)[1], nullptr, 16))});
    }
    ASSERT_EQ(rows.size(), std::size(expectedRows) + 1) << dump.output;  // plus the end of the sequence
    for (std::size_t i = 0; i < std::size(expectedRows); ++i) {
        EXPECT_EQ(rows[i].line, expectedRows[i].line) << i;
        EXPECT_EQ(rows[i].column, expectedRows[i].column) << i;
        EXPECT_EQ(rows[i].offset, expectedRows[i].offset) << i;
    }
    // 0x440 is saxpy's base 0x400 plus the 0x40 that its last key maps to.
    EXPECT_EQ(rows.back().offset, 0x440u);
}

}  // namespace
