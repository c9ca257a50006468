// The byte layout of the line-mapping table.
#include <gtest/gtest.h>

#include "interface/line_mapper.h"
#include "interface/line_mapping_table_reader.h"

namespace {

using line_mapper::LineMapper;

TEST(LineMappingTable, EmptyTableIsTheHeaderAlone) {
    LineMapper mapper;
    mapper.buildTable();
    // With no files and no kernels, both 32-bit counts after the four leading bytes are zero, and
    // nothing follows them.
    EXPECT_EQ(mapper.table, (common::ByteArray{0x00, 0xAD, 0xBB, 0xDA, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(LineMappingTable, OneFileOneKernelOneRecord) {
    LineMapper mapper;
    mapper.fileTable.emplace_back("a.cl", "");
    mapper.lineMappings["k"].push_back({3, 1, 0x40, 0});
    mapper.buildTable();
    // Lengths count the terminating zero: "a.cl" gives 5, the empty string 1 and "k" 2. Strings
    // are not padded, so the kernel record starts at byte 26, off any 4-byte boundary.
    const common::ByteArray expected = {
        0x00, 0xAD, 0xBB, 0xDA, 1, 0, 0, 0, 1, 0, 0, 0,        // header
        5, 0, 0, 0, 1, 0, 0, 0, 'a', '.', 'c', 'l', 0, 0,      // file record
        2, 0, 0, 0, 1, 0, 0, 0, 'k', 0,                        // kernel record
        3, 0, 0, 0, 1, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0,     // line, column, offset, file
    };
    // 12 header + 14 file + 10 kernel + 16 line record bytes.
    EXPECT_EQ(mapper.table.size(), 52u);
    EXPECT_EQ(mapper.table, expected);
}

TEST(LineMappingTable, RoundTripsThroughAHostSideDecoder) {
    LineMapper mapper;
    mapper.fileTable = {{"x.cl", "a/b"}, {"y.cl", ""}};
    mapper.lineMappings["kernel_b"] = {{7, 2, 0x100, 1}, {8, 0, 0x108, 0}};
    mapper.lineMappings["a"] = {};  // a kernel without records keeps its record
    mapper.buildTable();
    auto decoded = line_mapper::decodeTable(mapper.table.data(), mapper.table.size());
    EXPECT_EQ(decoded.files, mapper.fileTable);
    // Fatal on a mismatch, since the checks below index into the vector.
    ASSERT_EQ(decoded.kernels.size(), 2u);
    // Added second but expected first: kernels come in name order, not insertion order.
    EXPECT_EQ(decoded.kernels[0].name, "a");
    EXPECT_TRUE(decoded.kernels[0].records.empty());
    EXPECT_EQ(decoded.kernels[1].name, "kernel_b");
    ASSERT_EQ(decoded.kernels[1].records.size(), 2u);
    EXPECT_EQ(decoded.kernels[1].records[1].offset, 0x108u);
    // Zero-based index into the file table, so 1 means y.cl.
    EXPECT_EQ(decoded.kernels[1].records[0].fileIndex, 1u);
}

}  // namespace
