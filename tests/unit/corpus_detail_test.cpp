// The detail the corpus test records of a merged file, and what it reports
// when a recorded output changes: the section, the DIE and the line row.
#include <gelf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/corpus_detail.h"
#include "support/dwarf_oracles.h"
#include "support/elf_file.h"
#include "support/required_reader.h"
#include "support/stand_in_merge.h"
#include "support/temp_dir.h"

namespace {

using test_support::detailDifference;

// Two units; the second has DIEs past the first 256, kept as blocks.
const std::string recorded =
    "header elf 11 64\n"
    "section .debug_info 22 300\n"
    "section .debug_line 33 80\n"
    "die 0 0xb DW_TAG_compile_unit aa\n"
    "die 0 0x4b DW_TAG_variable bb\n"
    "die 1 0x60 DW_TAG_compile_unit cc\n"
    "dies 1 0x900 DW_TAG_subprogram +32 dd\n"
    "dies 1 0xa00 DW_TAG_variable +32 ee\n"
    "file 0 0 k.cl\n"
    "row 0 0 0x0 1 3 0 stmt\n"
    "row 0 1 0x40 1 12 3 stmt\n"
    "rows 0 256 +32 ff\n";

// Changes the first match only, so `from` must be long enough to pick out one line. A `from` that
// isn't there fails the test, as the case would otherwise compare the recorded text with itself.
std::string replaced(const std::string& text, const std::string& from, const std::string& to) {
    std::string result = text;
    const std::size_t at = result.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) result.replace(at, from.size(), to);
    return result;
}

TEST(CorpusDetail, AChangeIsReportedByItsSectionDieAndRow) {
    struct Case {
        const char* what;
        std::string now;
        // The whole report, so a line too many fails the case just as a missing one does.
        std::string expected;
    };
    // The report follows the text lines alone: a case that edits a DIE but not its section line
    // expects no section difference. Where unit, offset and tag still agree, only the two hashes
    // are told; otherwise both DIEs are spelled out with the number of single DIE lines. The
    // recorded text has 3 of those, so an inserted one gives "3 recorded, 4 now", and the two
    // block lines don't count.
    const Case cases[] = {
        {"nothing changed", recorded, "k v3: its headers, sections, DIEs and line rows are as recorded\n"},
        {"an attribute of one DIE",
         replaced(replaced(recorded, "DW_TAG_variable bb", "DW_TAG_variable b2"), ".debug_info 22", ".debug_info 23"),
         "k v3: .debug_info differs (recorded 22 300, now 23 300)\n"
         "k v3: first DIE that differs: unit 0 offset 0x4b DW_TAG_variable: recorded hash bb, now hash b2\n"},
        {"a DIE in place of another",
         replaced(recorded, "die 0 0x4b DW_TAG_variable bb\n",
                  "die 0 0x4b DW_TAG_member 99\ndie 0 0x52 DW_TAG_variable bb\n"),
         "k v3: first DIE that differs: recorded unit 0 offset 0x4b DW_TAG_variable hash bb, now unit 0 offset 0x4b "
         "DW_TAG_member hash 99 (3 recorded, 4 now)\n"},
        {"the last DIE gone", replaced(recorded, "die 1 0x60 DW_TAG_compile_unit cc\n", ""),
         "k v3: first DIE that differs: recorded unit 1 offset 0x60 DW_TAG_compile_unit hash cc, now none "
         "(3 recorded, 2 now)\n"},
        // Blocks are told only where the single lines agree.
        {"a DIE past the first ones", replaced(recorded, "+32 ee", "+32 e2"),
         "k v3: first block of DIEs that differs: unit 1 from offset 0xa00 DW_TAG_variable, 32 DIEs: recorded hash "
         "ee, now hash e2\n"},
        {"a single DIE and a block",
         replaced(replaced(recorded, "+32 ee", "+32 e2"), "compile_unit cc", "compile_unit c2"),
         "k v3: first DIE that differs: unit 1 offset 0x60 DW_TAG_compile_unit: recorded hash cc, now hash c2\n"},
        {"a column of one row", replaced(recorded, "0x40 1 12 3 stmt", "0x40 1 12 4 stmt"),
         "k v3: .debug_line row that differs first: unit 0 row 1: recorded 0x40 file 1 line 12 col 3 stmt, now "
         "0x40 file 1 line 12 col 4 stmt\n"},
        {"a row past the first ones", replaced(recorded, "+32 ff", "+32 f2"),
         "k v3: first block of .debug_line rows that differs: unit 0 from row 256, 32 rows: recorded hash ff, now "
         "hash f2\n"},
        {"a file name", replaced(recorded, "k.cl", "kernel.cl"),
         "k v3: .debug_line file name that differs first: unit 0 file 0: recorded k.cl, now kernel.cl\n"},
        {"a section added",
         replaced(recorded, "section .debug_line 33 80\n", "section .debug_line 33 80\nsection .x 44 1\n"),
         "k v3: .x differs (recorded none, now 44 1)\n"},
        {"the ELF header", replaced(recorded, "elf 11 64", "elf 12 64"),
         "k v3: elf header differs (recorded 11 64, now 12 64)\n"},
        {"no longer read by libdwarf",
         "header elf 11 64\nsection .debug_info 22 300\nsection .debug_line 33 80\ndwarf no DIEs\n",
         "k v3: libdwarf read it without complaint, now no DIEs\n"
         "k v3: first DIE that differs: recorded unit 0 offset 0xb DW_TAG_compile_unit hash aa, now none "
         "(3 recorded, 0 now)\n"
         "k v3: .debug_line file name that differs first: recorded unit 0 file 0 k.cl, now none (1 recorded, 0 now)\n"
         "k v3: .debug_line row that differs first: recorded unit 0 row 0 0x0 file 1 line 3 col 0 stmt, now none "
         "(2 recorded, 0 now)\n"},
        {"a merge that fails now", "", "k v3: the merge gives no file now\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The label is put in front of each line of the report, so that a line still names its
        // kernel when reports are printed together.
        EXPECT_EQ(detailDifference("k v3", recorded, c.now), c.expected);
    }
    // Without a recorded detail there is nothing to compare, so one line says so and the new
    // detail is not listed as added. An empty new detail, the last case above, is told
    // differently.
    EXPECT_EQ(detailDifference("k v3", "", recorded), "k v3: no detail recorded\n");
}

// Where the section called `name` starts in the file.
uint64_t sectionOffset(const std::string& path, const char* name) {
    test_support::ElfFile elf(path);
    std::size_t names = 0;
    // Section headers hold only offsets into a string table, so the index of that table is needed
    // before a name can be compared. The result 0 stands for not found: the ELF header lies there,
    // so no section's contents do.
    if (elf.get() == nullptr || elf_getshdrstrndx(elf.get(), &names) != 0) return 0;
    // Starting from null, libelf gives section 1 first and so passes over the reserved null
    // section.
    for (Elf_Scn* scn = elf_nextscn(elf.get(), nullptr); scn != nullptr; scn = elf_nextscn(elf.get(), scn)) {
        GElf_Shdr header;
        // The name is looked up only once the header has been filled in, and the lookup can itself
        // give null, which must not reach strcmp.
        const char* found = gelf_getshdr(scn, &header) != nullptr ? elf_strptr(elf.get(), names, header.sh_name)
                                                                   : nullptr;
        if (found != nullptr && std::strcmp(found, name) == 0) return header.sh_offset;
    }
    return 0;
}

// llvm-dwarfdump's offset of the DIE that names `name` directly.
std::string dumpedOffsetOf(const std::string& path, const std::string& name) {
    // The whole dump is read as text, so the offset comes from a reader independent of the code
    // that records the detail.
    const std::string dump = test_support::runCommand("llvm-dwarfdump-14 --debug-info " + path).output;
    std::istringstream lines(dump);
    std::string offset;
    for (std::string line; std::getline(lines, line);) {
        // A DIE's heading starts in the first column with its offset, as in "0x0000002a:
        // DW_TAG_subprogram", while its attributes are indented. Keeping the latest heading
        // therefore gives the DIE that owns the attribute lines after it.
        if (line.rfind("0x", 0) == 0) offset = line.substr(0, line.find(':'));
        // The closing quote keeps "saxpy" from matching a longer name such as "saxpy.cl", and the
        // attribute name keeps out DIEs that only refer to the named one. The first match wins.
        if (line.find("DW_AT_name\t(\"" + name + "\")") != std::string::npos) return offset;
    }
    return "";
}

// One byte of a real merged file changed: the report names the section and
// the DIE that holds the byte, as llvm-dwarfdump numbers it.
TEST(CorpusDetail, AChangedByteOfAMergedFileIsPutOnItsDie) {
    // The expected offset is taken from this reader's dump, so the test can't be carried out
    // without it.
    LINEMAP_REQUIRE_READER("llvm-dwarfdump-14");
    test_support::TempDir dir;
    const test_support::StandInMerge merged = test_support::mergeWithStandInFinalizer(
        LINEMAP_TOOL, dir, std::string(LINEMAP_FIXTURE_DIR) + "/saxpy_g2_O0.o", "saxpy");
    ASSERT_TRUE(merged.ok) << merged.error;
    // Taken from the untouched merged file; the changed bytes go to a second file, so the two
    // details differ by that byte alone.
    const std::string before = test_support::mergedFileDetail(merged.output);

    // The subprogram's first attribute value follows its one-byte
    // abbreviation code: a byte of the DIE's own.
    std::string offset = dumpedOffsetOf(merged.output, "saxpy");
    ASSERT_FALSE(offset.empty());
    // The dump pads offsets to eight digits and the detail doesn't: "0x0000002a" becomes "0x2a".
    // The search starts at 2 to pass over the "0x", and a digit other than zero is certain to
    // follow, since a unit header precedes every DIE.
    offset = "0x" + offset.substr(offset.find_first_not_of("0", 2));
    std::vector<unsigned char> bytes = test_support::readFileBytes(merged.output);
    // DIE offsets count from the start of .debug_info, so the section's place in the file is
    // added. With the section at 0x1000 and the DIE at 0x2a, the byte changed is 0x102b.
    const uint64_t at = sectionOffset(merged.output, ".debug_info") + std::stoull(offset, nullptr, 16) + 1;
    ASSERT_LT(at, bytes.size());
    // Flipping one bit is sure to change the byte, whatever it held, and leaves the file's length
    // and every offset as they were.
    bytes[at] ^= 1;
    const std::string changed = dir.file("changed.dbgelf");
    test_support::writeFileBytes(changed, bytes);

    const std::string report = detailDifference("saxpy", before, test_support::mergedFileDetail(changed));
    EXPECT_NE(report.find("saxpy: .debug_info differs"), std::string::npos) << report;
    // This short form appears only when unit, offset and tag are the same on both sides, so it
    // also shows that the change left the DIE in its place and with its tag.
    EXPECT_NE(report.find("first DIE that differs: unit 0 offset " + offset + " DW_TAG_subprogram: recorded hash"),
              std::string::npos)
        << report;
    // The line table was not touched, so a report that mentions a row would blame the wrong
    // section.
    EXPECT_EQ(report.find("row"), std::string::npos) << report;
}

}  // namespace
