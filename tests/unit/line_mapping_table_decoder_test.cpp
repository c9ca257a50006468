// The host-side table decoder of ocl_line_mapper_table.h: what it reads from
// a table the library laid out, and how it refuses malformed ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "interface/line_mapper.h"
#include "interface/line_mapping_table_reader.h"
#include "ocl_line_mapper_table.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A copy in a heap block of exactly its size, so that a sanitizer or
// memcheck sees any read past the end.
class ExactBuffer {
public:
    // size may be smaller than bytes.size(), which is how the cut test hands over a prefix. It
    // must not be larger, because the copy reads that many bytes from the vector.
    ExactBuffer(const Bytes& bytes, std::size_t size) : data_(new unsigned char[size]), size_(size) {
        // An empty vector may return a null data(), and memcpy must not be given a null pointer
        // even for zero bytes. The block from new[] is non-null even then, so the case with no
        // bytes tests a size of 0 and not a null buffer.
        if (size > 0) std::memcpy(data_.get(), bytes.data(), size);
    }
    const unsigned char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<unsigned char[]> data_;
    std::size_t size_;
};

// A tiny writer of tables, right or wrong.
Bytes u32(uint32_t value) {
    // Low byte first whatever the host's byte order: u32(5) gives 05 00 00 00.
    return {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
            static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}
// The counts are written as given and not checked against the records that follow, so a case can
// claim more files or kernels than it holds.
Bytes header(uint32_t files, uint32_t kernels) { return cat({u32(OCL_DBG_TABLE_MAGIC), u32(files), u32(kernels)}); }
// 14 bytes: "a.cl" and an empty directory.
Bytes fileRecord() { return cat({u32(5), u32(1), text(std::string("a.cl\0\0", 6))}); }
// Four 32-bit values, 16 bytes in all. The error offsets and table sizes expected below rest on
// this size.
Bytes mapping(uint32_t line) { return cat({u32(line), u32(1), u32(0x40), u32(0)}); }

// Every field a host sees, read with the header's cursors.
struct Read {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::string> kernels;
    std::vector<std::vector<OclDbgTableMapping>> mappings;
};

// Drains both cursors and copies what they yield, so the result does not depend on the buffer
// afterwards. It does not ask whether the table was accepted: the tests also pass refused tables,
// on which both loops must end by themselves.
Read readAll(const OclDbgTable& table) {
    Read read;
    OclDbgTableCursor files = OclDbgTableFiles(&table);
    OclDbgTableFile file;
    while (OclDbgTableNextFile(&files, &file)) {
        // The lengths leave out the closing NUL, so indexing by them lands on the terminator
        // itself, a byte that must still belong to the table.
        EXPECT_EQ(file.name[file.nameLength], '\0');
        EXPECT_EQ(file.directory[file.directoryLength], '\0');
        read.files.emplace_back(std::string(file.name, file.nameLength),
                                std::string(file.directory, file.directoryLength));
    }
    OclDbgTableCursor kernels = OclDbgTableKernels(&table);
    OclDbgTableKernel kernel;
    while (OclDbgTableNextKernel(&kernels, &kernel)) {
        read.kernels.emplace_back(kernel.name, kernel.nameLength);
        auto& records = read.mappings.emplace_back();
        OclDbgTableMapping m;
        // The fetch is the loop condition, so the loop stops at the first index the decoder
        // refuses. Comparing the number of records with mappingCount afterwards shows a decoder
        // that stops early or runs on.
        for (uint32_t i = 0; OclDbgTableMappingAt(&kernel, i, &m); ++i) records.push_back(m);
        EXPECT_EQ(records.size(), kernel.mappingCount);
    }
    return read;
}

// Only std::runtime_error counts as a refusal. An exception of another type leaves this function
// and fails the calling test.
bool libraryReaderAccepts(const ExactBuffer& buffer) {
    try {
        line_mapper::decodeTable(buffer.data(), buffer.size());
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

TEST(TableDecoder, ReadsEveryFieldOfATableTheLibraryLaidOut) {
    line_mapper::LineMapper mapper;
    mapper.fileTable = {{"x.cl", "a/b"}, {"y.cl", ""}};
    mapper.lineMappings["kernel_b"] = {{7, 2, 0x100, 1}, {8, 0, 0x108, 0}};
    mapper.lineMappings["a"] = {};                      // no records, still a kernel record
    mapper.lineMappings["odd"] = {{9, 3, 0x20, 7}};     // records off 4-byte alignment, a file index past the files
    mapper.buildTable();
    // With the 12-byte header, file records of 17 and 14 bytes, and kernel records of 10 and 49
    // bytes, the record of "odd" starts at byte 102 and its mapping at byte 114, which is not a
    // multiple of 4.
    const ExactBuffer buffer(mapper.table, mapper.table.size());

    OclDbgTable table;
    ASSERT_EQ(OclDbgTableOpen(&table, buffer.data(), buffer.size()), OCL_DBG_TABLE_OK);
    EXPECT_EQ(table.fileCount, 2u);
    EXPECT_EQ(table.kernelCount, 3u);
    const Read read = readAll(table);
    EXPECT_EQ(read.files, mapper.fileTable);
    // The kernels come back sorted by name, although "kernel_b" was added before "a". The indexes
    // into read.mappings below follow this order.
    EXPECT_EQ(read.kernels, (std::vector<std::string>{"a", "kernel_b", "odd"}));
    ASSERT_EQ(read.mappings.size(), 3u);
    EXPECT_TRUE(read.mappings[0].empty());
    ASSERT_EQ(read.mappings[1].size(), 2u);
    // The second record is the one to look at: it is found only if the decoder steps by the right
    // record size from the first.
    const OclDbgTableMapping& second = read.mappings[1][1];
    EXPECT_EQ(second.line, 8u);
    EXPECT_EQ(second.column, 0u);
    EXPECT_EQ(second.offset, 0x108u);
    EXPECT_EQ(second.fileIndex, 0u);
    ASSERT_EQ(read.mappings[2].size(), 1u);
    EXPECT_EQ(read.mappings[2][0].offset, 0x20u);
    EXPECT_EQ(read.mappings[2][0].fileIndex, 7u);

    // Lookups by index: present, and one past the end.
    OclDbgTableFile file;
    ASSERT_EQ(OclDbgTableFileAt(&table, 1, &file), 1);
    // name and directory can be compared as C strings because their terminators are part of the
    // table.
    EXPECT_STREQ(file.name, "y.cl");
    EXPECT_STREQ(file.directory, "");
    EXPECT_EQ(OclDbgTableFileAt(&table, 2, &file), 0);
    OclDbgTableCursor kernels = OclDbgTableKernels(&table);
    OclDbgTableKernel kernel;
    // The first kernel is "a", which has no mappings, so index 0 is already one past its end.
    ASSERT_EQ(OclDbgTableNextKernel(&kernels, &kernel), 1);
    OclDbgTableMapping m;
    EXPECT_EQ(OclDbgTableMappingAt(&kernel, 0, &m), 0);
}

// The index answers each file from its own record: once it is built, a
// damaged record before it is never walked again, as the walk without the
// index must.
TEST(TableDecoder, AFileIndexAnswersEachFileFromItsOwnRecord) {
    // The records take 14, 15 and 11 bytes after the header, so they start at 12, 26 and 41 and
    // the table ends at 52. The second name has size 3 for "b" and two NULs, which is why the
    // lambda below reads names as C strings and not by length.
    const Bytes bytes = cat({header(3, 0), fileRecord(), cat({u32(3), u32(4), text(std::string("b\0\0dir\0", 7))}),
                             cat({u32(2), u32(1), text(std::string("c\0\0", 3))})});
    Bytes damaged = bytes;
    OclDbgTable table;
    ASSERT_EQ(OclDbgTableOpen(&table, damaged.data(), damaged.size()), OCL_DBG_TABLE_OK);
    uint64_t offsets[3] = {};
    EXPECT_EQ(OclDbgTableIndexFiles(&table, offsets, 2), 0);  // too small: no index
    EXPECT_EQ(table.fileOffsets, nullptr);
    ASSERT_EQ(OclDbgTableIndexFiles(&table, offsets, 3), 1);
    EXPECT_EQ(offsets[0], 12u);
    EXPECT_EQ(offsets[1], 26u);
    EXPECT_EQ(offsets[2], 41u);

    // table is captured by reference, so each call sees the index and the damage as they are at
    // that moment. A failed lookup must still leave name a readable, empty string, because the
    // "none:" result appends it.
    const auto fileAt = [&table](uint32_t index) {
        OclDbgTableFile file;
        const int found = OclDbgTableFileAt(&table, index, &file);
        return found ? std::string(file.directory) + "|" + file.name : std::string("none:") + file.name;
    };
    EXPECT_EQ(fileAt(0), "|a.cl");
    EXPECT_EQ(fileAt(1), "dir|b");
    EXPECT_EQ(fileAt(2), "|c");
    EXPECT_EQ(fileAt(3), "none:");

    // The table was opened over damaged itself, so this edit is visible through it. Byte 12 is the
    // low byte of the first name size, which goes from 5 to 255 in a table of 52 bytes. File 2 is
    // still found, through its offset 41.
    damaged[12] = 0xff;  // the first record's name now runs past the end
    EXPECT_EQ(fileAt(0), "none:");
    EXPECT_EQ(fileAt(2), "|c");
    // Clearing the pointer turns the index off. The lookup then has to step over file 0, whose
    // size no longer leads to the next record.
    table.fileOffsets = nullptr;
    EXPECT_EQ(fileAt(2), "none:");
}

struct MalformedCase {
    const char* what;
    Bytes bytes;
    OclDbgTableStatus status;
    uint64_t errorOffset;
    const char* says;
};

TEST(TableDecoder, RefusesMalformedTablesAndSaysWhereAndWhy) {
    const char* const fileNamePastEnd = "a file name or directory runs past the end of the table";
    const char* const badString = "a string has size 0 or does not end in NUL";
    const char* const mappingsPastEnd = "a kernel's mapping count runs past the end of the table";
    // 26 bytes: two sizes, "k" with its NUL, and one mapping. After a 12-byte header it ends at
    // 38, and with a file record in between at 52.
    const Bytes oneKernel = cat({u32(2), u32(1), text(std::string("k\0", 2)), mapping(3)});
    const Bytes headerAlone = header(0, 0);
    // The expected offset is where the part that does not fit or is wrong starts. A missing record
    // is reported where it would begin, such as 26 after the header and one file. A bad first name
    // is at 20, after the two sizes, a directory after a 5-byte name at 25, and the mappings after
    // a 2-byte kernel name at 22.
    const MalformedCase cases[] = {
        {"no bytes", {}, OCL_DBG_TABLE_TRUNCATED_HEADER, 0, "the table is shorter than its 12-byte header"},
        {"a header cut at 11 bytes", Bytes(headerAlone.begin(), headerAlone.end() - 1), OCL_DBG_TABLE_TRUNCATED_HEADER, 0, "the table is shorter than its 12-byte header"},
        {"the magic byte-swapped", cat({u32(0x00ADBBDA), u32(0), u32(0)}), OCL_DBG_TABLE_BAD_MAGIC, 0,
         "the table does not start with the magic 0xDABBAD00"},
        {"a file count without file records", header(1, 0), OCL_DBG_TABLE_FILE_PAST_END, 12,
         "the file count runs past the end of the table"},
        {"a file count of 2^32 - 1 after one record", cat({header(0xFFFFFFFF, 0), fileRecord()}),
         OCL_DBG_TABLE_FILE_PAST_END, 26, "the file count runs past the end of the table"},
        {"a file name size past the end", cat({header(1, 0), u32(100), u32(1), text(std::string("a.cl\0\0", 6))}),
         OCL_DBG_TABLE_FILE_NAME_PAST_END, 20, fileNamePastEnd},
        {"a directory size one past the end", cat({header(1, 0), u32(5), u32(2), text(std::string("a.cl\0\0", 6))}),
         OCL_DBG_TABLE_FILE_NAME_PAST_END, 25, fileNamePastEnd},
        {"a file name of size 0", cat({header(1, 0), u32(0), u32(1), Bytes{0}}), OCL_DBG_TABLE_BAD_STRING, 20,
         badString},
        {"a file name whose last byte is not NUL", cat({header(1, 0), u32(5), u32(1), text("a.clX"), Bytes{0}}),
         OCL_DBG_TABLE_BAD_STRING, 20, badString},
        {"a kernel count without kernel records", cat({header(1, 1), fileRecord()}), OCL_DBG_TABLE_KERNEL_PAST_END,
         26, "the kernel count runs past the end of the table"},
        {"a kernel name size of 2^32 - 1", cat({header(0, 1), u32(0xFFFFFFFF), u32(0), text(std::string("k\0", 2))}),
         OCL_DBG_TABLE_KERNEL_NAME_PAST_END, 20, "a kernel name runs past the end of the table"},
        {"a kernel name without its NUL", cat({header(0, 1), u32(2), u32(0), text("kk")}), OCL_DBG_TABLE_BAD_STRING,
         20, badString},
        {"a mapping count one above the records", cat({header(0, 1), u32(2), u32(2), text(std::string("k\0", 2)),
                                                        mapping(3)}),
         OCL_DBG_TABLE_MAPPINGS_PAST_END, 22, mappingsPastEnd},
        // 16 x 2^28 is 2^32: a count multiplied in 32 bits would come to 0.
        {"a mapping count whose bytes wrap 32 bits", cat({header(0, 1), u32(2), u32(0x10000000),
                                                           text(std::string("k\0", 2)), mapping(3)}),
         OCL_DBG_TABLE_MAPPINGS_PAST_END, 22, mappingsPastEnd},
        {"a kernel count one above the records", cat({header(0, 2), oneKernel}), OCL_DBG_TABLE_KERNEL_PAST_END, 38,
         "the kernel count runs past the end of the table"},
        {"one byte after the last kernel", cat({header(1, 1), fileRecord(), oneKernel, Bytes{0}}),
         OCL_DBG_TABLE_TRAILING_BYTES, 52, "bytes follow the last kernel record"},
    };
    for (const MalformedCase& c : cases) {
        SCOPED_TRACE(c.what);
        const ExactBuffer buffer(c.bytes, c.bytes.size());
        OclDbgTable table;
        const OclDbgTableStatus status = OclDbgTableOpen(&table, buffer.data(), buffer.size());
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(table.errorOffset, c.errorOffset);
        EXPECT_STREQ(OclDbgTableStatusText(status), c.says);
        EXPECT_FALSE(libraryReaderAccepts(buffer)) << "the library's own reader takes it";
        // With a file count of 2^32 - 1 over one record, this also shows that the loops end with
        // the bytes and not with the count.
        readAll(table);  // iterating a refused table stays inside it
    }
    // The last case less its extra byte is the 52-byte table of one file and
    // one kernel: the cases break a table that is otherwise right.
    const Bytes right = cat({header(1, 1), fileRecord(), oneKernel});
    const ExactBuffer buffer(right, right.size());
    OclDbgTable table;
    EXPECT_EQ(OclDbgTableOpen(&table, buffer.data(), buffer.size()), OCL_DBG_TABLE_OK);
    EXPECT_TRUE(libraryReaderAccepts(buffer));
}

TEST(TableDecoder, EveryCutOfATableIsRefusedAndReadsAsAPrefixOfIt) {
    line_mapper::LineMapper mapper;
    mapper.fileTable = {{"x.cl", "a/b"}, {"y.cl", ""}};
    mapper.lineMappings["k1"] = {{1, 2, 3, 0}, {4, 5, 6, 1}};
    mapper.lineMappings["k2"] = {{7, 8, 9, 1}};
    mapper.buildTable();
    OclDbgTable whole;
    ASSERT_EQ(OclDbgTableOpen(&whole, mapper.table.data(), mapper.table.size()), OCL_DBG_TABLE_OK);
    const Read all = readAll(whole);

    // The full size is left out because that table is accepted.
    for (std::size_t size = 0; size < mapper.table.size(); ++size) {
        SCOPED_TRACE("cut at " + std::to_string(size));
        const ExactBuffer buffer(mapper.table, size);
        OclDbgTable table;
        EXPECT_NE(OclDbgTableOpen(&table, buffer.data(), buffer.size()), OCL_DBG_TABLE_OK);
        EXPECT_LE(table.errorOffset, size);
        // What the cursors still yield is whole records from the front.
        const Read read = readAll(table);
        // The three-iterator std::equal below reads as many elements from all as read has, so the
        // length must be checked first, and fatally.
        ASSERT_LE(read.files.size(), all.files.size());
        EXPECT_TRUE(std::equal(read.files.begin(), read.files.end(), all.files.begin()));
        ASSERT_LE(read.kernels.size(), all.kernels.size());
        EXPECT_TRUE(std::equal(read.kernels.begin(), read.kernels.end(), all.kernels.begin()));
        // A kernel is yielded with its full set of mappings or not at all. k1 takes bytes 43 to
        // 85, so a cut at 85, one byte short, must not yield it with one mapping.
        for (std::size_t k = 0; k < read.mappings.size(); ++k) {
            EXPECT_EQ(read.mappings[k].size(), all.mappings[k].size()) << "kernel " << k;
        }
    }
}

TEST(TableDecoder, NullPointersAreRefused) {
    OclDbgTable table;
    // The magic with its low byte first; the remaining eight bytes are zero, which makes both
    // counts 0. This is a complete, empty table, as the last check confirms, so the refusals come
    // from the null pointers alone.
    const unsigned char bytes[12] = {0x00, 0xAD, 0xBB, 0xDA};
    EXPECT_EQ(OclDbgTableOpen(&table, nullptr, 12), OCL_DBG_TABLE_NO_BUFFER);
    // The refused open must still have set the table up so that the cursors find nothing, without
    // touching the null buffer.
    EXPECT_EQ(readAll(table).files.size(), 0u);
    EXPECT_EQ(OclDbgTableOpen(nullptr, bytes, sizeof bytes), OCL_DBG_TABLE_NO_BUFFER);
    EXPECT_EQ(OclDbgTableOpen(&table, bytes, sizeof bytes), OCL_DBG_TABLE_OK);
}

}  // namespace
