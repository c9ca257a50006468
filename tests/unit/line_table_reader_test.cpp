// Reading line tables of real objects with native addresses: which rows a
// set of subprogram ranges keeps, how their addresses translate, and how the
// files of a DWARF 5 table are numbered.
#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/errors.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_reader.h"
#include "finalizer/function_record.h"
#include "rewrite/line_row_rewriter.h"
#include "rewrite/subprogram_range_index.h"
#include "support/dwarf_fixture.h"
#include "support/line_rows.h"
#include "support/model_builder.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::SubprogramRange;
using dwarf_info::SubprogramRangeIndex;
using finalizer_debug_info::FunctionRecord;
using test_support::Row;

FunctionRecord record(uint64_t base, finalizer_debug_info::TranslationMap map) {
    return test_support::translatingRecord(base, std::move(map), finalizer_debug_info::ActiveMap::indexMap);
}

// A fixture read with no finalizer functions: no subprogram is matched, so
// the unit comes back with an empty line table, which each test replaces
// with the rows a second read of the file took ahead, kept by `ranges`.
class FixtureFile {
public:
    explicit FixtureFile(const std::string& name) : fixture_(name), ahead_(test_support::fixturePath(name)) {
        EXPECT_EQ(fixture_.readError(), "");
        ahead_.read();
    }
    dwarf_info::Die& root() { return fixture_.reader.units.at(0)->root; }

    std::vector<Row> read(const std::vector<SubprogramRange>& ranges) {
        dwarf_info::CompilationUnit& unit = *fixture_.reader.units.at(0);
        unit.preReadLines = std::make_unique<dwarf_info::PreReadLineTable>(*ahead_.units.at(0)->preReadLines);
        dwarf_info::rewriteLineRows(unit, SubprogramRangeIndex(ranges));
        return test_support::rowsOf(*root().lineTable);
    }

private:
    test_support::FixtureReader fixture_;
    dwarf_info::DwarfReader ahead_;
};

// twice [0x00, 0x15]: rows 0x00, 0x09, 0x0e, 0x13; saxpy [0x20, 0x83]:
// rows 0x20 ... 0x7d and the end of the sequence at 0x83.
TEST(ReadLineTable, KeepsRowsInsideARangeIncludingTheUpperBound) {
    FixtureFile file("saxpy_g4_O0.o");
    EXPECT_EQ(file.root().lineTable->rows.size(), 0u);
    const FunctionRecord twice = record(0x1000, {{0x0, 0x0}, {0x9, 0x10}, {0x10, 0x18}, {0x15, 0x20}});
    // A range that ends on a row's address keeps it; every row of saxpy
    // lies outside and is dropped. The row at 0 moves with the base offset
    // like any other.
    EXPECT_EQ(file.read({{nullptr, &twice, 0x13, 0x0}}),
              (std::vector<Row>{{3, 0, 0x1000, false}, {4, 12, 0x1010, false}, {4, 14, 0x1018, false},
                                {4, 5, 0x1020, false}}));
    EXPECT_EQ(file.root().lineTable->files.size(), 1u);
    EXPECT_NE(file.root().lineTable->files[0].find("saxpy.cl"), std::string::npos);
}

TEST(ReadLineTable, OverlappingRangesGoToTheFirstInTheList) {
    FixtureFile file("saxpy_g4_O0.o");
    const FunctionRecord inner = record(0x1000, {{0x0, 0x0}, {0x10, 0x18}, {0x15, 0x20}});
    const FunctionRecord saxpy = record(0x2000, {{0x0, 0x0}, {0x20, 0x8}, {0x40, 0x18}, {0x63, 0x30}});
    // [0x3f, 0x56] lies inside saxpy's range and comes first. Its end at
    // 0x56 starts saxpy's next row, which goes to the range that goes on.
    const std::vector<Row> rows = file.read({{nullptr, &inner, 0x56, 0x3f}, {nullptr, &saxpy, 0x83, 0x20}});
    EXPECT_EQ(rows, (std::vector<Row>{{7, 0, 0x2000, false},
                                      {8, 13, 0x2008, false},
                                      {8, 9, 0x2008, false},
                                      {9, 12, 0x1000, false},
                                      {9, 22, 0x1018, false},
                                      {9, 24, 0x1018, false},
                                      {9, 22, 0x1020, false},
                                      {9, 16, 0x2018, false},
                                      {9, 30, 0x2030, false},
                                      {9, 32, 0x2030, false},
                                      {9, 30, 0x2030, false},
                                      {9, 28, 0x2030, false},
                                      {9, 10, 0x2030, false},
                                      {10, 1, 0x2030, false},
                                      {10, 1, 0x2030, true}}));
}

// f [0x00, 0x10] and g [0x10, 0x20], each in a sequence of its own: the end
// of f's sequence and g's first row share the address 0x10.
TEST(ReadLineTable, AbuttingFunctionsKeepTheirEndAndFirstRows) {
    FixtureFile file("two_functions.o");
    const FunctionRecord f = record(0x100, {{0x0, 0x0}, {0x8, 0x20}, {0x10, 0x40}});
    const FunctionRecord g = record(0x200, {{0x0, 0x0}, {0x8, 0x10}, {0x10, 0x28}});
    const std::vector<Row> expected{{1, 0, 0x100, false}, {2, 4, 0x120, false}, {2, 4, 0x140, true},
                                    {5, 0, 0x200, false}, {6, 2, 0x210, false}, {6, 2, 0x228, true}};
    EXPECT_EQ(file.read({{nullptr, &f, 0x10, 0x0}, {nullptr, &g, 0x20, 0x10}}), expected);
    EXPECT_EQ(file.read({{nullptr, &g, 0x20, 0x10}, {nullptr, &f, 0x10, 0x0}}), expected);
    // The file was named with backslashes.
    ASSERT_EQ(file.root().lineTable->files.size(), 1u);
    EXPECT_EQ(file.root().lineTable->files[0], "src/kernels/two.cl");

    const auto& first = file.root().lineTable->rows[1];
    EXPECT_EQ(first.fileNumber, 1u);
    EXPECT_EQ(first.prologueEnd, 1);
    EXPECT_EQ(first.beginStatement, 1);
}

TEST(ReadLineTable, AttachesNoTableWhenAnAddressCannotBeTranslated) {
    FixtureFile file("two_functions.o");
    file.root().lineTable.reset();
    const FunctionRecord empty = record(0x100, {});
    try {
        file.read({{nullptr, &empty, 0x20, 0x0}});
        FAIL() << "expected an InputError";
    } catch (const common::InputError& e) {
        EXPECT_STREQ(e.what(), "Did not find matching address");
    }
    EXPECT_EQ(file.root().lineTable, nullptr);
}

// Every address up to 0x1000, past the code of every kernel here, translated
// to itself.
FunctionRecord identityRecord() {
    finalizer_debug_info::TranslationMap map;
    for (uint32_t address = 0; address <= 0x1000; ++address) map.assign(address, address);
    return record(0, std::move(map));
}

// The rows of a file's first unit, each with the name of its file.
struct NamedRow {
    Row row;
    uint64_t fileNumber;
    std::string file;
    bool operator==(const NamedRow& o) const { return row == o.row && fileNumber == o.fileNumber && file == o.file; }
};

std::ostream& operator<<(std::ostream& out, const NamedRow& row) {
    return out << row.row << " file " << row.fileNumber << " " << row.file;
}

// DWARF 5 numbers files from 0, the primary file first; the model numbers
// them from 1 into `files`, as for DWARF 2 to 4.
TEST(ReadLineTable, Dwarf5FilesAreNumberedFromOne) {
    FixtureFile file("dwarf5_forms.o");
    const FunctionRecord identity = identityRecord();
    const std::vector<Row> rows = file.read({{nullptr, &identity, 0x40, 0x0}});
    EXPECT_EQ(rows, (std::vector<Row>{{3, 0, 0x0, false},
                                      {7, 0, 0x10, false},
                                      {10, 0, 0x20, false},
                                      {11, 0, 0x30, false},
                                      {11, 0, 0x40, true}}));
    const dwarf_info::LineTable& table = *file.root().lineTable;
    EXPECT_EQ(table.files, (std::vector<std::string>{"/work/dwarf5/dwarf5.cl", "/work/dwarf5/include/helper.h"}));
    std::vector<uint64_t> numbers;
    for (const dwarf_info::LineRow& row : table.rows) numbers.push_back(row.fileNumber);
    EXPECT_EQ(numbers, (std::vector<uint64_t>{1, 2, 1, 1, 1}));
}

std::vector<NamedRow> namedRows(const std::string& fixture) {
    FixtureFile file(fixture);
    const FunctionRecord identity = identityRecord();
    file.read({{nullptr, &identity, 0x1000, 0x0}});
    const dwarf_info::LineTable& table = *file.root().lineTable;
    std::vector<NamedRow> rows;
    for (const dwarf_info::LineRow& row : table.rows) {
        const std::string name = row.fileNumber >= 1 && row.fileNumber <= table.files.size()
                                     ? table.files[row.fileNumber - 1]
                                     : "(no file " + std::to_string(row.fileNumber) + ")";
        rows.push_back({{row.line, row.column, row.address, row.endSequence != 0}, row.fileNumber, name});
    }
    return rows;
}

// clang repeats the primary file of a DWARF 5 table as file 1 when it is
// compiled by absolute path; listed once, the files and their numbers are
// those of the DWARF 4 build, and the rows name the files the DWARF 2
// build's rows name.
TEST(ReadLineTable, Dwarf5BuildNumbersFilesAsTheDwarf4Build) {
    for (const char* kernel : {"saxpy", "accumulate", "struct_member"}) {
        SCOPED_TRACE(kernel);
        const std::string name = kernel;
        const std::vector<NamedRow> dwarf2 = namedRows(name + "_g2_O0.o");
        const std::vector<NamedRow> dwarf4 = namedRows(name + "_g4_O0.o");
        const std::vector<NamedRow> dwarf5 = namedRows(name + "_g5_O0.o");
        ASSERT_FALSE(dwarf5.empty());
        EXPECT_EQ(dwarf5, dwarf4);
        ASSERT_EQ(dwarf5.size(), dwarf2.size());
        for (std::size_t i = 0; i < dwarf5.size(); ++i) {
            EXPECT_EQ(dwarf5[i].row, dwarf2[i].row) << "row " << i;
            EXPECT_EQ(dwarf5[i].file, dwarf2[i].file) << "row " << i;
        }
        EXPECT_NE(dwarf5.front().file.find(name + ".cl"), std::string::npos);
    }
}

// The rows are read with the unit, ahead of the rewrite: a line table that
// cannot be read fails the file only when the rewrite wants it.
TEST(ReadLineTable, AnUnreadableTableFailsOnlyWhereItIsWanted) {
    test_support::FixtureReader unused("unreadable_line_table_unused.o");
    EXPECT_EQ(unused.readError(), "");
    ASSERT_EQ(unused.reader.units.size(), 1u);
    EXPECT_EQ(unused.reader.units[0]->root.lineTable, nullptr);

    test_support::FixtureReader used("unreadable_line_table_used.o");
    const std::string error = used.readError();
    EXPECT_EQ(error.rfind("Unchecked error: ", 0), 0u) << error;
}

// A DWARF 5 table whose file names the directory one past its last is
// refused, not joined to whatever lies past its list of directories.
// dwarf5_forms.o's header ends with helper.h's directory index (1), right
// before the program's first DW_LNE_set_address (0, 9, 2).
TEST(ReadLineTable, AFileNamingNoDirectoryIsRefused) {
    auto bytes = test_support::readFileBytes(test_support::fixturePath("dwarf5_forms.o"));
    const std::vector<unsigned char> headerEnd{1, 0, 9, 2};
    const auto at = std::search(bytes.begin(), bytes.end(), headerEnd.begin(), headerEnd.end());
    ASSERT_NE(at, bytes.end());
    *at = 2;
    test_support::TempDir dir;
    const std::string path = dir.file("no_directory.o");
    test_support::writeFileBytes(path, bytes);

    dwarf_info::DwarfReader reader(path);
    reader.read();
    ASSERT_EQ(reader.units.size(), 1u);
    ASSERT_NE(reader.units[0]->preReadLines, nullptr);
    const std::exception_ptr failure = reader.units[0]->preReadLines->failure;
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const dwarf_info::BadDwarf& e) {
        EXPECT_STREQ(e.what(), "Line table file names no directory.");
    }
}

}  // namespace
