// The line program decoder against libdwarf's line-table reader, which it
// replaces and which stays the oracle here: every fixture of the build and
// a table of hand-made tables must give the same rows and file names both
// ways. Hand-made tables then pin the edge cases by value, and cut tables
// must fail cleanly at every length.
#include <gtest/gtest.h>

#include <dwarf.h>
#include <libdwarf.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/byte_writer.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_file.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/line_program_decoder.h"
#include "dwarf_input/line_program_input.h"
#include "support/byte_pieces.h"
#include "support/elf_builder.h"
#include "support/fixture_objects.h"
#include "support/temp_dir.h"

namespace {

namespace messages = dwarf_info::messages;
using Bytes = std::vector<unsigned char>;
using dwarf_info::LineRow;

// A unit's table as one reader gives it, or the reader's failure.
struct Table {
    uint16_t version = 0;
    std::vector<std::string> files;
    std::vector<LineRow> rows;
    // When this is set, rows and files may be partly filled and expectSameTable does not look at
    // them.
    std::string error;  // empty when the table was read
};

// One row as text, with a flag named only when it is set. The expected rows of the hand-made cases
// are compared with this text word for word, so a change of order or spacing here changes all of
// them.
std::string describe(const LineRow& row) {
    std::ostringstream out;
    // std::hex stays in force on the stream, so std::dec must follow the address or the file and
    // line numbers would print in hexadecimal too.
    out << "0x" << std::hex << row.address << std::dec << " file " << row.fileNumber << " line " << row.line
        << " column " << row.column << (row.beginStatement ? " stmt" : "") << (row.basicBlock ? " block" : "")
        << (row.endSequence ? " end" : "") << (row.prologueEnd ? " prologue_end" : "")
        << (row.epilogueBegin ? " epilogue_begin" : "") << " isa " << row.isa << " discriminator "
        << row.discriminator;
    return out.str();
}

std::vector<std::string> describe(const std::vector<LineRow>& rows) {
    std::vector<std::string> lines;
    for (const LineRow& row : rows) lines.push_back(describe(row));
    return lines;
}

// Requires the same rows, the same files and the same success; the first
// differing row is named rather than every row printed.
void expectSameTable(const Table& decoded, const Table& oracle) {
    // Only whether both readers failed is compared, since each words its errors in its own way.
    // Callers that care about the decoder's message check it themselves.
    ASSERT_EQ(decoded.error.empty(), oracle.error.empty())
        << "decoder: " << decoded.error << "\nlibdwarf: " << oracle.error;
    if (!oracle.error.empty()) return;
    EXPECT_EQ(decoded.version, oracle.version);
    EXPECT_EQ(decoded.files, oracle.files);
    const std::vector<std::string> ours = describe(decoded.rows);
    const std::vector<std::string> theirs = describe(oracle.rows);
    // The form with four iterators also stops at the end of the shorter list. If one reader gives
    // a row more, the difference is found there and the other side prints as "(none)".
    const auto difference = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
    if (difference.first != ours.end() || difference.second != theirs.end()) {
        ADD_FAILURE() << "rows differ at " << (difference.first - ours.begin()) << " of " << ours.size() << "/"
                      << theirs.size() << ":\ndecoder:  "
                      << (difference.first != ours.end() ? *difference.first : "(none)")
                      << "\nlibdwarf: " << (difference.second != theirs.end() ? *difference.second : "(none)");
    }
}

// Every unit's table of an ELF file through libdwarf, as the reader took
// it before the decoder: dwarf_srclines_b's rows and dwarf_srcfiles' names.
// `decode` makes the same tables with the decoder instead.
class UnitTables {
public:
    // debug_ is borrowed from file_ and usable only while file_ lives. The tests make a new object
    // for each reading, so the two readers share no libdwarf state.
    explicit UnitTables(const std::string& path) : file_(path) {
        file_.initDwarf();
        debug_ = file_.debug();
    }

    // Gives one table for each unit that has DW_AT_stmt_list, in unit order. Both modes skip units
    // by the same test, so equal indexes in two results mean the same unit. A failure inside one
    // unit is stored in its table and the walk goes on; a failure of the walk itself leaves the
    // function.
    std::vector<Table> read(bool decode) {
        std::optional<dwarf_info::LineSections> sections;
        std::vector<Table> tables;
        while (Dwarf_Die root = dwarf_info::nextUnitRoot(debug_, messages::unchecked)) {
            // Frees the root DIE at the end of each round, including the rounds that leave through
            // continue.
            const dwarf_info::DwarfAllocation owner(debug_, root, DW_DLA_DIE);
            Dwarf_Bool has = 0;
            Dwarf_Error error = nullptr;
            if (dwarf_hasattr(root, DW_AT_stmt_list, &has, &error) != DW_DLV_OK || has == 0) continue;
            Table table;
            try {
                if (decode) {
                    // Built once, for the first unit that needs it, and kept for the later ones.
                    // It is built inside the try so that a failure becomes the unit's error, and
                    // since the optional is then still empty, the next unit tries again.
                    if (!sections) sections.emplace(file_.elf());
                    dwarf_info::DecodedLineProgram program =
                        dwarf_info::decodeLineProgram(sections->spans(), dwarf_info::lineProgramUnit(debug_, root));
                    table.version = program.version;
                    table.files = std::move(program.files);
                    table.rows = std::move(program.rows);
                } else {
                    readWithLibdwarf(root, table);
                }
            } catch (const std::exception& e) {
                table.error = e.what();
                // An exception without text would otherwise look like a table that was read,
                // because an empty error means success.
                if (table.error.empty()) table.error = "(no text)";
            }
            tables.push_back(std::move(table));
        }
        return tables;
    }

private:
    void readWithLibdwarf(Dwarf_Die root, Table& table) {
        using dwarf_info::requireOk;
        Dwarf_Error error = nullptr;
        Dwarf_Unsigned version = 0;
        Dwarf_Small count = 0;
        Dwarf_Line_Context context = nullptr;
        requireOk(dwarf_srclines_b(root, &version, &count, &context, &error), error, messages::unchecked);
        // Frees the context on every way out, including when a later requireOk throws. The lines
        // belong to the context, which is why their values are copied into rows before the
        // function returns.
        struct Release {
            Dwarf_Line_Context context;
            ~Release() { dwarf_srclines_dealloc_b(context); }
        } release{context};
        table.version = static_cast<uint16_t>(version);
        Dwarf_Line* lines = nullptr;
        Dwarf_Signed lineCount = 0;
        requireOk(dwarf_srclines_from_linecontext(context, &lines, &lineCount, &error), error, messages::unchecked);
        // libdwarf has no call that returns a whole row, so each register is asked for separately;
        // the last call gives four of them at once.
        for (Dwarf_Signed i = 0; i < lineCount; ++i) {
            Dwarf_Bool stmt = 0, end = 0, block = 0, prologue = 0, epilogue = 0;
            Dwarf_Unsigned line = 0, fileNumber = 0, column = 0, isa = 0, discriminator = 0;
            Dwarf_Addr address = 0;
            requireOk(dwarf_linebeginstatement(lines[i], &stmt, &error), error, messages::unchecked);
            requireOk(dwarf_lineendsequence(lines[i], &end, &error), error, messages::unchecked);
            requireOk(dwarf_lineno(lines[i], &line, &error), error, messages::unchecked);
            requireOk(dwarf_line_srcfileno(lines[i], &fileNumber, &error), error, messages::unchecked);
            requireOk(dwarf_lineaddr(lines[i], &address, &error), error, messages::unchecked);
            requireOk(dwarf_lineoff_b(lines[i], &column, &error), error, messages::unchecked);
            requireOk(dwarf_lineblock(lines[i], &block, &error), error, messages::unchecked);
            requireOk(dwarf_prologue_end_etc(lines[i], &prologue, &epilogue, &isa, &discriminator, &error), error,
                      messages::unchecked);
            LineRow row;
            row.beginStatement = stmt;
            row.endSequence = end;
            row.basicBlock = block;
            row.prologueEnd = prologue;
            row.epilogueBegin = epilogue;
            row.line = line;
            row.fileNumber = fileNumber;
            row.address = address;
            row.column = column;
            row.isa = isa;
            row.discriminator = discriminator;
            table.rows.push_back(row);
        }
        char** names = nullptr;
        Dwarf_Signed nameCount = 0;
        requireOk(dwarf_srcfiles(root, &names, &nameCount, &error), error, messages::unchecked);
        for (Dwarf_Signed i = 0; i < nameCount; ++i) {
            // push_back makes a std::string copy, so the name can be handed back to libdwarf right
            // after. The array is a separate allocation and goes last, once its entries have been
            // read.
            table.files.push_back(names[i]);
            dwarf_dealloc(debug_, names[i], DW_DLA_STRING);
        }
        dwarf_dealloc(debug_, names, DW_DLA_LIST);
    }

    dwarf_info::DwarfFile file_;
    Dwarf_Debug debug_ = nullptr;
};

void expectSameTables(const std::string& path) {
    std::vector<Table> oracle;
    std::vector<Table> decoded;
    try {
        // Two separate objects, each opening the file anew. Errors of single tables do not reach
        // the catch below, because read stores them; only opening the file or walking its units
        // can.
        oracle = UnitTables(path).read(false);
        decoded = UnitTables(path).read(true);
    } catch (const std::exception& e) {
        return;  // no DWARF, or units libdwarf cannot walk: no table to compare
    }
    ASSERT_EQ(decoded.size(), oracle.size());
    for (std::size_t i = 0; i < oracle.size(); ++i) {
        SCOPED_TRACE("unit " + std::to_string(i));
        expectSameTable(decoded[i], oracle[i]);
        // Here the reason for the refusal is compared as well: where libdwarf names a version it
        // does not know, the decoder must give its own version message and not some other error.
        if (oracle[i].error.find("DW_DLE_VERSION_STAMP_ERROR") != std::string::npos) {
            EXPECT_EQ(decoded[i].error, messages::lineTableVersion);
        }
    }
}

TEST(LineProgramDecoder, ReadsEveryFixtureAsLibdwarfDoes) {
    const std::vector<std::string> paths = test_support::fixtureObjects();
    // A floor on the number of fixtures, because an empty list would pass the loop without
    // comparing anything.
    ASSERT_GT(paths.size(), 100u);
    std::size_t withRows = 0;
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        expectSameTables(path);
        try {
            // expectSameTables returns nothing, so the file is read again to count the tables that
            // have rows. The comparison gives true or false, which adds 1 or 0.
            for (const Table& table : UnitTables(path).read(true)) withRows += !table.rows.empty();
        } catch (const std::exception&) {
        }
    }
    // The comparison saw real tables, not only failures.
    EXPECT_GT(withRows, 100u);
}

// ---- Hand-made tables ----------------------------------------------------

// clang's standard_opcode_lengths for opcodes 1 to 12.
const Bytes standardLengths{0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

// The directory number is written as it stands. Up to DWARF 4, 0 means the compilation directory
// and 1 the first listed one; in DWARF 5, 0 is the first listed one.
struct FilePlan {
    std::string name;
    uint64_t directory;
};

// A line table's bytes. DWARF 5's directories and files are written with
// paths as DW_FORM_line_strp into `lineStr`, the directory index as udata
// and an MD5 as data16, as clang writes them.
struct LineTablePlan {
    uint16_t version = 4;
    uint8_t minimumInstructionLength = 1;
    uint8_t maximumOperations = 1;
    uint8_t defaultIsStmt = 1;
    int8_t lineBase = -5;
    uint8_t lineRange = 14;
    uint8_t opcodeBase = 13;
    // Must hold opcodeBase - 1 entries for a well-formed table. build writes both as given, so a
    // case that changes one has to change the other.
    Bytes opcodeLengths = standardLengths;
    std::vector<std::string> directories;
    std::vector<FilePlan> files;
    Bytes program;

    // .debug_line_str for DWARF 5's paths: appended to as paths are written.
    Bytes build(Bytes& lineStr) const {
        // The header's fields are collected first because header_length stands before them and
        // counts them. The unit is then put together for the same reason, as unit_length stands
        // before it.
        Bytes header;
        common::appendU8(header, minimumInstructionLength);
        // The field exists only from DWARF 4 on. Writing it for versions 2 and 3 would shift every
        // field after it by one byte.
        if (version >= 4) common::appendU8(header, maximumOperations);
        common::appendU8(header, defaultIsStmt);
        // The cast keeps the two's complement byte: -5 is written as 0xfb and read back as a
        // signed value.
        common::appendU8(header, static_cast<uint8_t>(lineBase));
        common::appendU8(header, lineRange);
        common::appendU8(header, opcodeBase);
        header.insert(header.end(), opcodeLengths.begin(), opcodeLengths.end());
        // Writes the 4-byte offset at which the string is about to start and then adds the string
        // with its NUL, so the offset must be taken before the append. Equal strings are stored
        // twice.
        auto lineString = [&](const std::string& text) {
            common::appendU32(header, static_cast<uint32_t>(lineStr.size()));
            lineStr.insert(lineStr.end(), text.begin(), text.end());
            lineStr.push_back(0);
        };
        if (version >= 5) {
            // One format pair for the directories, then their count and the entries. The codes
            // used here and for the files are below 0x80, so one byte is a whole ULEB128.
            header.insert(header.end(), {1, DW_LNCT_path, DW_FORM_line_strp});
            common::appendUleb128(header, directories.size());
            for (const std::string& directory : directories) lineString(directory);
            header.insert(header.end(), {3, DW_LNCT_path, DW_FORM_line_strp, DW_LNCT_directory_index,
                                         DW_FORM_udata, DW_LNCT_MD5, DW_FORM_data16});
            common::appendUleb128(header, files.size());
            for (const FilePlan& file : files) {
                lineString(file.name);
                common::appendUleb128(header, file.directory);
                // The 16 bytes of the data16 have no counterpart in the decoded result, but a
                // reader that steps over them wrongly finds the next file's fields in the wrong
                // place.
                for (int i = 0; i < 16; ++i) header.push_back(static_cast<unsigned char>(0xa0 + i));
            }
        } else {
            for (const std::string& directory : directories) {
                header.insert(header.end(), directory.begin(), directory.end());
                header.push_back(0);
            }
            // Up to DWARF 4 the lists have no count; an empty string ends each of them. A plan for
            // these versions therefore cannot contain an empty directory or file name.
            header.push_back(0);
            for (const FilePlan& file : files) {
                header.insert(header.end(), file.name.begin(), file.name.end());
                header.push_back(0);
                common::appendUleb128(header, file.directory);
                // Modification time and length of the file, both 0.
                header.insert(header.end(), {0, 0});
            }
            header.push_back(0);
        }
        Bytes unit;
        common::appendU16(unit, version);
        // DWARF 5 puts the address size, 8, and the segment selector size, 0, between the version
        // and header_length.
        if (version >= 5) unit.insert(unit.end(), {8, 0});
        // Counts from after this field to the first opcode, which is exactly what header holds. A
        // reader finds the program by this number.
        common::appendU32(unit, static_cast<uint32_t>(header.size()));
        unit.insert(unit.end(), header.begin(), header.end());
        unit.insert(unit.end(), program.begin(), program.end());
        Bytes table;
        // The length leaves out its own four bytes, so the version is at offset 4 of the table.
        // The test that overwrites single bytes relies on that.
        common::appendU32(table, static_cast<uint32_t>(unit.size()));
        table.insert(table.end(), unit.begin(), unit.end());
        return table;
    }
};

// Program pieces.
Bytes setAddress(uint64_t address) {
    // The 0 opens an extended opcode, and the length 9 covers the sub-opcode and the 8 address
    // bytes. The address thus starts at the fourth byte, which the relocation test below depends
    // on.
    Bytes out{0, 9, DW_LNE_set_address};
    common::appendU64(out, address);
    return out;
}
// Length 1, as the sub-opcode has no operand. It adds a row marked as the end and resets the
// registers, so a following sequence starts afresh.
Bytes endSequence() { return {0, 1, DW_LNE_end_sequence}; }
using test_support::join;
using test_support::sleb;
using test_support::uleb;

// An object with one unit (DW_AT_name, DW_AT_comp_dir unless absent,
// DW_AT_stmt_list 0) over the table, for libdwarf to read.
void writeUnitObject(const std::string& path, const Bytes& line, const Bytes& lineStr,
                     const std::optional<std::string>& compDir) {
    Bytes abbrev{1, DW_TAG_compile_unit, DW_CHILDREN_no, DW_AT_name, DW_FORM_string};
    if (compDir) abbrev.insert(abbrev.end(), {DW_AT_comp_dir, DW_FORM_string});
    // The first two zeros end the attribute list and the third ends the abbreviation table.
    abbrev.insert(abbrev.end(), {DW_AT_stmt_list, DW_FORM_sec_offset, 0, 0, 0});
    // The abbreviation code, followed by the attribute values. They carry no tags, so they must be
    // in the order the abbreviation lists them, with comp_dir present in both or in neither.
    Bytes die{1};
    const std::string name = "unit.cl";
    die.insert(die.end(), name.begin(), name.end());
    die.push_back(0);
    if (compDir) {
        die.insert(die.end(), compDir->begin(), compDir->end());
        die.push_back(0);
    }
    common::appendU32(die, 0);
    Bytes info;
    // The unit length counts the version (2 bytes), the abbreviation offset (4), the address size
    // (1) and the DIE, but not itself.
    common::appendU32(info, static_cast<uint32_t>(2 + 4 + 1 + die.size()));
    // The unit is always DWARF 4, also over line tables of other versions. A line table carries
    // its own version number.
    common::appendU16(info, 4);
    common::appendU32(info, 0);
    common::appendU8(info, 8);
    info.insert(info.end(), die.begin(), die.end());

    test_support::ElfBuilder builder;
    builder.section({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 16, Bytes(16, 0x90)});
    builder.section({".debug_abbrev", SHT_PROGBITS, 0, 0, 0, 1, abbrev});
    builder.section({".debug_info", SHT_PROGBITS, 0, 0, 0, 1, info});
    builder.section({".debug_line", SHT_PROGBITS, 0, 0, 0, 1, line});
    // Strings exist only for DWARF 5 tables, so objects for earlier versions have no such section.
    if (!lineStr.empty()) builder.section({".debug_line_str", SHT_PROGBITS, SHF_MERGE | SHF_STRINGS, 0, 0, 1, lineStr});
    builder.write(path);
}

// Decodes straight from memory, without an ELF file or libdwarf. The spans only point into the
// caller's bytes, which have to live until the call returns; a temporary argument does.
dwarf_info::DecodedLineProgram decode(const Bytes& line, const Bytes& lineStr = {},
                                      std::optional<std::string> compDir = std::string("/cd")) {
    dwarf_info::LineProgramSections sections;
    sections.line = {line.data(), line.size()};
    sections.lineStr = {lineStr.data(), lineStr.size()};
    dwarf_info::LineProgramUnit unit;
    unit.compDir = std::move(compDir);
    return dwarf_info::decodeLineProgram(sections, unit);
}

struct HandMadeCase {
    const char* what;
    LineTablePlan table;
    std::optional<std::string> compDir;
    // Expected by value; empty: libdwarf's answer alone decides.
    std::vector<std::string> files;
    std::vector<std::string> rows;
    // The decoder's refusal; empty: the table is read.
    std::string refusal;
    // libdwarf refuses standard opcodes past DW_LNS_set_isa, which the
    // decoder skips by their operand counts.
    bool libdwarfRefuses = false;
};

// Builds the cases anew on each call. Those added without files and rows rest on the comparison
// with libdwarf alone, while the others also pin the result, so an error shared by both readers
// would still show.
std::vector<HandMadeCase> handMadeCases() {
    std::vector<HandMadeCase> cases;
    auto add = [&](const char* what, LineTablePlan table, std::optional<std::string> compDir,
                   std::vector<std::string> files, std::vector<std::string> rows) {
        cases.push_back({what, std::move(table), std::move(compDir), std::move(files), std::move(rows), "", false});
    };
    // libdwarf must fail on these tables too, since libdwarfRefuses is false and the test then
    // expects both readers to agree; only the decoder's message is fixed.
    auto refuse = [&](const char* what, LineTablePlan table, const char* message) {
        cases.push_back({what, std::move(table), std::string("/cd"), {}, {}, message, false});
    };
    // One relative directory, one absolute, one with a trailing slash and one with a drive letter.
    // The files combine them with names that are themselves relative, absolute or written with
    // backslashes.
    const std::vector<std::string> directories{"inc", "/abs/inc", "trail/", "C:\\win"};
    const std::vector<FilePlan> files{{"a.cl", 0},        {"b.h", 1},       {"c.h", 2},       {"/full/d.cl", 1},
                                      {"e.h", 3},         {"../f.cl", 0},   {"C:\\g.cl", 0},  {"\\\\srv\\h.cl", 1},
                                      {"i.h", 4},         {"sub/j.h", 1},   {"c:k.cl", 0},    {"D:/l.cl", 1}};
    for (uint16_t version : {2, 3, 4}) {
        // nullopt leaves the attribute out of the DIE, which is a different input from an empty
        // string. Three versions and five values make 15 cases.
        for (const std::optional<std::string>& compDir :
             std::vector<std::optional<std::string>>{std::string("/work/cd"), std::string("/work/cd/"),
                                                     std::string("rel/cd"), std::string(""), std::nullopt}) {
            LineTablePlan table;
            table.version = version;
            table.directories = directories;
            table.files = files;
            table.program = join({setAddress(0x10), {DW_LNS_copy}, {0x21}, endSequence()});
            add("file names joined to directories", table, compDir, {}, {});
        }
    }
    {
        LineTablePlan table;
        table.version = 4;
        table.directories = directories;
        table.files = files;
        table.program = join({setAddress(0x10), {DW_LNS_copy}, endSequence()});
        // The values show the rules for joining. "trail/" gets no second slash and "../f.cl" is
        // not shortened. A name with a drive letter stays as it is, even "c:k.cl", while one
        // starting with two backslashes is joined like a relative name.
        add("file names, by value", table, std::string("/work/cd"),
            {"/work/cd/a.cl", "/work/cd/inc/b.h", "/abs/inc/c.h", "/full/d.cl", "/work/cd/trail/e.h",
             "/work/cd/../f.cl", "C:\\g.cl", "/work/cd/inc/\\\\srv\\h.cl", "C:\\win/i.h", "/work/cd/inc/sub/j.h",
             "c:k.cl", "D:/l.cl"},
            {});
    }
    for (const std::optional<std::string>& compDir :
         std::vector<std::optional<std::string>>{std::string("/work/cd"), std::string("/elsewhere"),
                                                 std::string(""), std::nullopt}) {
        // Directory 0 is the table's own first directory, which may or may not agree with the
        // unit's DW_AT_comp_dir. Varying both shows which of them a path is joined to.
        for (const char* first : {"/work/cd", "rel", "/work/cd/"}) {
            LineTablePlan table;
            table.version = 5;
            table.directories = {first, "inc", "/abs"};
            table.files = {{"main.cl", 0}, {"main.cl", 0}, {"h.h", 1}, {"i.h", 2}, {"/full/j.h", 1}};
            table.program = join({setAddress(0x40), {DW_LNS_copy}, {DW_LNS_set_file}, uleb(2), {0x30},
                                  endSequence()});
            add("DWARF 5 file names with MD5 and line_strp", table, compDir, {}, {});
        }
    }
    {
        LineTablePlan table;
        table.version = 5;
        table.directories = {"/work/cd", "inc"};
        table.files = {{"main.cl", 0}, {"h.h", 1}};
        // A DWARF 5 sequence starts at file 0, as libdwarf reads it.
        table.program = join({setAddress(0x40), {DW_LNS_copy}, {DW_LNS_set_file}, uleb(0), {0x30}, endSequence()});
        add("DWARF 5 file names, by value", table, std::string("/work/cd"), {"/work/cd/main.cl", "/work/cd/inc/h.h"},
            {"0x40 file 0 line 1 column 0 stmt isa 0 discriminator 0",
             "0x42 file 0 line 3 column 0 stmt isa 0 discriminator 0",
             "0x42 file 0 line 3 column 0 stmt end isa 0 discriminator 0"});
    }

    // Most of the blocks below start from a copy of this one-file table, so changes made for one
    // case do not reach the next.
    LineTablePlan base;
    base.files = {{"a.cl", 0}};
    base.program = join({setAddress(0), {DW_LNS_copy}, endSequence()});
    {
        // Unknown extended opcodes of several lengths are skipped whole.
        LineTablePlan table = base;
        // The length counts the sub-opcode, so 4 covers 0x42 and three operand bytes. Were they
        // not skipped, the 1 among them would run as DW_LNS_copy and add a row. 0x14 then moves
        // the line by 7 - 5 = 2.
        table.program = join({setAddress(0x100), {0, 4, 0x42, 1, 2, 3}, {0, 1, 0x99}, {DW_LNS_copy},
                              {0, 2, 0x80, 0xff}, {0x14}, endSequence()});
        add("unknown extended opcodes", table, std::string("/cd"), {},
            {"0x100 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x100 file 1 line 3 column 0 stmt isa 0 discriminator 0",
             "0x100 file 1 line 3 column 0 stmt end isa 0 discriminator 0"});
    }
    {
        // opcode_base 16: opcodes 13 to 15 are standard ones of no known
        // meaning, skipped by their operand counts (0, 2 and 1 ULEB128s).
        LineTablePlan table = base;
        table.opcodeBase = 16;
        table.opcodeLengths = join({standardLengths, {0, 2, 1}});
        // 300 takes two bytes and 1 << 20 three, so skipping one byte for each operand would run
        // the rest as opcodes. Special opcodes start at 16 here: 16 + 14 + 7 leaves 21, which is
        // address + 1 and line + 2.
        table.program = join({setAddress(0x200), {13}, {14}, uleb(300), uleb(5), {15}, uleb(1 << 20), {DW_LNS_copy},
                              {16 + 14 + 7}, endSequence()});
        add("unknown standard opcodes", table, std::string("/cd"), {},
            {"0x200 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x201 file 1 line 3 column 0 stmt isa 0 discriminator 0",
             "0x201 file 1 line 3 column 0 stmt end isa 0 discriminator 0"});
        cases.back().libdwarfRefuses = true;
    }
    {
        // opcode_base 1: no standard opcode, every opcode is special.
        LineTablePlan table = base;
        table.opcodeBase = 1;
        table.lineBase = 0;
        table.opcodeLengths = {};
        // DW_LNS_copy has the value 1, which is the first special opcode here. With a line base of
        // 0 it advances nothing and adds the same row again. 1 + 14 + 6 gives address + 1 and line
        // + 6, from 1 to 7. Opcode 0 still opens the extended ones.
        table.program = join({setAddress(0x300), {1}, {1 + 14 + 6}, {DW_LNS_copy}, endSequence()});
        add("opcode_base 1", table, std::string("/cd"), {},
            {"0x300 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x301 file 1 line 7 column 0 stmt isa 0 discriminator 0",
             "0x301 file 1 line 7 column 0 stmt isa 0 discriminator 0",
             "0x301 file 1 line 7 column 0 stmt end isa 0 discriminator 0"});
    }
    {
        // opcode_base 10, as DWARF 2 producers wrote it: 10 to 12 are special.
        LineTablePlan table = base;
        table.version = 2;
        table.opcodeBase = 10;
        table.opcodeLengths = Bytes(standardLengths.begin(), standardLengths.begin() + 9);
        // The line goes from 1 to 11, then opcode 10 adds 0 - 5, giving 6, and opcode 12 adds 2 -
        // 5, giving 3. Neither moves the address.
        table.program = join({setAddress(0x400), {DW_LNS_advance_line}, sleb(10), {10}, {12}, endSequence()});
        add("opcode_base 10", table, std::string("/cd"), {},
            {"0x400 file 1 line 6 column 0 stmt isa 0 discriminator 0",
             "0x400 file 1 line 3 column 0 stmt isa 0 discriminator 0",
             "0x400 file 1 line 3 column 0 stmt end isa 0 discriminator 0"});
    }
    {
        // minimum_instruction_length 4 scales special opcodes, advance_pc and
        // const_add_pc, not fixed_advance_pc.
        LineTablePlan table = base;
        table.minimumInstructionLength = 4;
        // In turn: 2 x 4 gives 0x1008 and 3 x 4 gives 0x1014. DW_LNS_const_add_pc advances like
        // opcode 255, by (255 - 13) / 14 = 17, so 68 bytes, to 0x1058. The fixed advance adds its
        // 3 as it is, for 0x105b.
        table.program = join({setAddress(0x1000), {13 + 5 + 14 * 2}, {DW_LNS_advance_pc}, uleb(3), {DW_LNS_copy},
                              {DW_LNS_const_add_pc}, {DW_LNS_copy}, {DW_LNS_fixed_advance_pc, 3, 0}, {DW_LNS_copy},
                              endSequence()});
        add("minimum_instruction_length 4", table, std::string("/cd"), {},
            {"0x1008 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x1014 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x1058 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x105b file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x105b file 1 line 1 column 0 stmt end isa 0 discriminator 0"});
    }
    {
        // Several operations per instruction: special opcodes and
        // const_add_pc count operations, advance_pc whole instructions.
        LineTablePlan table = base;
        table.maximumOperations = 4;
        // Three operations stay inside the first instruction, at 0x2000; two more make five, one
        // instruction and one operation, at 0x2001. The 17 operations of DW_LNS_const_add_pc
        // complete four instructions, from 0x2008 to 0x200c. The fixed advance also returns the
        // operation index to 0, so the last three operations stay at 0x200d.
        table.program = join({setAddress(0x2000), {13 + 5 + 14 * 3}, {13 + 5 + 14 * 2}, {DW_LNS_advance_pc},
                              uleb(7), {DW_LNS_copy}, {DW_LNS_const_add_pc}, {DW_LNS_copy},
                              {DW_LNS_fixed_advance_pc, 1, 0}, {13 + 5 + 14 * 3}, endSequence()});
        add("maximum_operations_per_instruction 4", table, std::string("/cd"), {},
            {"0x2000 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x2001 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x2008 file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x200c file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x200d file 1 line 1 column 0 stmt isa 0 discriminator 0",
             "0x200d file 1 line 1 column 0 stmt end isa 0 discriminator 0"});
    }
    {
        // Every register: flags that hold for one row, the discriminator,
        // is_stmt, isa, a file the program defines (numbered, not named),
        // two sequences, the second starting afresh, and a last one that
        // the table ends without closing.
        LineTablePlan table = base;
        table.defaultIsStmt = 0;
        // DW_LNS_negate_stmt turns the flag on because the default is 0 here, and the later
        // sequences show it off again. The defined file's length 8 is the sub-opcode, "x.h" with
        // its NUL, and three single-byte numbers. The line then falls from 1 to 0, which is still
        // accepted.
        table.program = join({setAddress(0x500), {DW_LNS_set_column}, uleb(7), {DW_LNS_negate_stmt},
                              {DW_LNS_set_basic_block}, {DW_LNS_set_prologue_end}, {DW_LNS_set_epilogue_begin},
                              {DW_LNS_set_isa}, uleb(3), {0, 2, DW_LNE_set_discriminator, 9}, {DW_LNS_copy},
                              {0, 8, DW_LNE_define_file, 'x', '.', 'h', 0, 0, 0, 0}, {DW_LNS_set_file}, uleb(2),
                              {DW_LNS_advance_line}, sleb(-1), {0x20}, endSequence(), {DW_LNS_advance_line},
                              sleb(41), {DW_LNS_copy}, endSequence(), setAddress(0x700), {DW_LNS_copy}});
        add("every register, three sequences", table, std::string("/cd"), {"/cd/a.cl"},
            {"0x500 file 1 line 1 column 7 stmt block prologue_end epilogue_begin isa 3 discriminator 9",
             "0x501 file 2 line 0 column 7 stmt isa 3 discriminator 0",
             "0x501 file 2 line 0 column 7 stmt end isa 3 discriminator 0",
             "0x0 file 1 line 42 column 0 isa 0 discriminator 0",
             "0x0 file 1 line 42 column 0 end isa 0 discriminator 0",
             "0x700 file 1 line 1 column 0 isa 0 discriminator 0"});
    }
    {
        LineTablePlan table = base;
        table.version = 5;
        table.directories = {"/cd"};
        table.files = {{"a.cl", 0}};
        // The line goes to -1 and would come back to 4 before the first row is added. The table
        // must be refused all the same, so checking the line only when a row is written would not
        // be enough.
        table.program = join({setAddress(0x40), {DW_LNS_advance_line}, sleb(-2), {DW_LNS_advance_line}, sleb(5),
                              {DW_LNS_copy}, endSequence()});
        refuse("a line before the first, by DW_LNS_advance_line", table, messages::lineTableNegativeLine);
        table.version = 3;
        // Opcode 13 is the lowest special one and adds -5, which takes the line from 1 to -4.
        table.program = join({setAddress(0x40), {13 + 0}, {13 + 14}, endSequence()});
        refuse("a line before the first, by a special opcode", table, messages::lineTableNegativeLine);
    }
    {
        LineTablePlan table = base;
        // The lengths start with opcode 1, hence the - 1. DW_LNS_copy takes no operand, but the
        // table now says it takes one.
        table.opcodeLengths[DW_LNS_copy - 1] = 1;
        refuse("a standard opcode of known meaning with other operands", table, messages::lineTableMalformed);
    }
    return cases;
}

TEST(LineProgramDecoder, HandMadeTablesReadAsLibdwarfReadsThem) {
    test_support::TempDir dir;
    int index = 0;
    for (const HandMadeCase& test : handMadeCases()) {
        SCOPED_TRACE(std::string(test.what) + " (case " + std::to_string(index) + ", comp_dir " +
                     (test.compDir ? "\"" + *test.compDir + "\"" : "absent") + ")");
        Bytes lineStr;
        const Bytes line = test.table.build(lineStr);
        const std::string path = dir.file("case" + std::to_string(index++) + ".o");
        writeUnitObject(path, line, lineStr, test.compDir);
        const std::vector<Table> oracle = UnitTables(path).read(false);
        const std::vector<Table> decoded = UnitTables(path).read(true);
        // Fatal, because the checks below index the only unit's table.
        ASSERT_EQ(oracle.size(), 1u);
        ASSERT_EQ(decoded.size(), 1u);
        // For a table that should be read the refusal is empty, so this also requires that the
        // decoder reported nothing.
        EXPECT_EQ(decoded[0].error, test.refusal);
        if (test.libdwarfRefuses) {
            EXPECT_NE(oracle[0].error, "");
        } else {
            EXPECT_EQ(oracle[0].error.empty(), test.refusal.empty()) << oracle[0].error;
            expectSameTable(decoded[0], oracle[0]);
        }
        // Empty lists mean that the case gives no values to compare, not that the table should
        // have none.
        if (!test.files.empty()) {
            EXPECT_EQ(decoded[0].files, test.files);
        }
        if (!test.rows.empty()) {
            EXPECT_EQ(describe(decoded[0].rows), test.rows);
        }
    }
}

// Each register at the top of what its operand can say stays so in the row.
// libdwarf is no oracle here: it keeps a column in 16 bits and refuses an
// isa past a byte.
TEST(LineProgramDecoder, KeepsEveryRegisterAtFullWidth) {
    constexpr uint64_t top = ~uint64_t{0};
    LineTablePlan table;
    table.files = {{"a.cl", 0}};
    // A 64-bit value takes ten ULEB128 bytes, so the discriminator's length is 11 with the
    // sub-opcode. The line starts at 1, so an advance of INT64_MAX - 1 brings it to exactly
    // INT64_MAX. The file number is kept although the table lists one file.
    table.program = join({setAddress(top), {DW_LNS_set_column}, uleb(top), {DW_LNS_set_isa}, uleb(top),
                          {0, 11, DW_LNE_set_discriminator}, uleb(top), {DW_LNS_set_file}, uleb(top),
                          {DW_LNS_advance_line}, sleb(INT64_MAX - 1), {DW_LNS_copy}, endSequence()});
    Bytes lineStr;
    const Bytes line = table.build(lineStr);
    const std::string values = "0xffffffffffffffff file 18446744073709551615 line 9223372036854775807 column "
                               "18446744073709551615 stmt";
    // The copy clears the discriminator, so the closing row has 0 there while the other registers
    // carry over.
    EXPECT_EQ(describe(decode(line, lineStr).rows),
              (std::vector<std::string>{values + " isa 18446744073709551615 discriminator 18446744073709551615",
                                        values + " end isa 18446744073709551615 discriminator 0"}));
}

// A file naming a directory the table does not have is refused rather than
// joined: DWARF 5 counts directories from 0, earlier versions from 1.
TEST(LineProgramDecoder, RefusesAFileNamingNoDirectory) {
    struct Case {
        uint16_t version;
        uint64_t directory;
        bool refused;
    };
    // With two directories, the last valid number and the first invalid one are tried on both
    // sides: 2 and 3 for version 4, 1 and 2 for version 5.
    for (const Case& test : std::vector<Case>{{4, 2, false}, {4, 3, true}, {5, 1, false}, {5, 2, true}}) {
        SCOPED_TRACE("version " + std::to_string(test.version) + ", directory " + std::to_string(test.directory));
        LineTablePlan table;
        table.version = test.version;
        table.directories = {"/d0", "/d1"};
        table.files = {{"a.cl", test.directory}};
        table.program = join({setAddress(0), {DW_LNS_copy}, endSequence()});
        Bytes lineStr;
        const Bytes line = table.build(lineStr);
        if (test.refused) {
            try {
                decode(line, lineStr);
                // ADD_FAILURE records the failure without throwing, so it does not end up in the
                // catch below.
                ADD_FAILURE() << "not refused";
            } catch (const dwarf_info::BadDwarf& e) {
                EXPECT_STREQ(e.what(), messages::fileNamesNoDirectory);
            }
        } else {
            EXPECT_EQ(decode(line, lineStr).files.size(), 1u);
        }
    }
}

TEST(LineProgramDecoder, RefusesMalformedTablesWithTheirOwnMessages) {
    LineTablePlan valid;
    valid.files = {{"a.cl", 0}};
    valid.program = join({setAddress(0), {DW_LNS_copy}, endSequence()});
    struct Case {
        const char* what;
        std::size_t at;  // byte of the table to overwrite
        unsigned char value;
        const char* message;
    };
    // Offsets in a DWARF 4 table: 4 version, 6 header_length, 10
    // minimum_instruction_length, 11 max ops, 12 default_is_stmt, 13
    // line_base, 14 line_range, 15 opcode_base.
    for (const Case& test : std::vector<Case>{{"version 1", 4, 1, messages::lineTableVersion},
                                              {"version 6", 4, 6, messages::lineTableVersion},
                                              {"line_range 0", 14, 0, messages::lineTableMalformed},
                                              {"header_length past the unit", 7, 0x10, messages::lineTableMalformed},
                                              {"unit_length past the section", 1, 0x10, messages::lineTableTruncated},
                                              {"reserved unit_length", 3, 0xff, messages::lineTableMalformed}}) {
        SCOPED_TRACE(test.what);
        Bytes lineStr;
        Bytes line = valid.build(lineStr);
        // The table is little-endian, so 0x10 in the second byte of a length raises it by 0x1000,
        // far past the few bytes there are. Each case breaks one field of a table that is
        // otherwise valid.
        line[test.at] = test.value;
        // A reserved length needs all four bytes: they become 0xfffffff0, the lowest of the values
        // DWARF reserves in a 32-bit unit_length.
        if (test.at == 3) {
            line[0] = 0xf0;
            line[1] = line[2] = 0xff;
        }
        try {
            decode(line);
            ADD_FAILURE() << "not refused";
        } catch (const dwarf_info::BadDwarf& e) {
            EXPECT_STREQ(e.what(), test.message);
        }
    }
    // An address of 4 bytes in a unit of 8-byte addresses.
    LineTablePlan narrow = valid;
    narrow.program = join({{0, 5, DW_LNE_set_address, 1, 2, 3, 4}, {DW_LNS_copy}, endSequence()});
    Bytes narrowStrings;
    try {
        decode(narrow.build(narrowStrings));
        ADD_FAILURE() << "not refused";
    } catch (const dwarf_info::BadDwarf& e) {
        EXPECT_STREQ(e.what(), messages::lineTableMalformed);
    }
    // A table offset past the section, and no section at all.
    Bytes lineStr;
    const Bytes line = valid.build(lineStr);
    dwarf_info::LineProgramSections sections;
    sections.line = {line.data(), line.size()};
    dwarf_info::LineProgramUnit unit;
    // The first offset outside the section. The table itself is valid, so only the offset can be
    // the reason for the refusal.
    unit.stmtList = line.size();
    EXPECT_THROW(dwarf_info::decodeLineProgram(sections, unit), dwarf_info::BadDwarf);
    sections.line = {};
    unit.stmtList = 0;
    EXPECT_THROW(dwarf_info::decodeLineProgram(sections, unit), dwarf_info::BadDwarf);
}

// A DWARF 4 and a DWARF 5 table cut at every length: the section ending
// early fails with a clean error; a unit_length that ends early fails
// cleanly too, or (ending between opcodes of the program) gives a prefix
// of the whole table's rows.
TEST(LineProgramDecoder, CutTablesFailCleanlyAtEveryLength) {
    // The messages accepted for a cut table. An exception of another type is not caught and fails
    // the test, and so does a BadDwarf with any other text.
    const std::vector<std::string> known{messages::unchecked, messages::lineTableTruncated, messages::lineTableMalformed,
                                         messages::lineTableString, messages::lineTableOffset,
                                         messages::fileNamesNoDirectory};
    for (uint16_t version : {4, 5}) {
        SCOPED_TRACE("version " + std::to_string(version));
        LineTablePlan table;
        table.version = version;
        table.directories = {"/d", "inc"};
        table.files = {{"a.cl", 0}, {"b.h", 1}};
        // Operands of more than one byte, such as 300 and 200, make some cuts fall inside an
        // operand. The two copies, the special opcode 0x4b and the end of the sequence make four
        // rows.
        table.program = join({setAddress(0x10), {DW_LNS_set_column}, uleb(300), {DW_LNS_copy},
                              {0, 2, DW_LNE_set_discriminator, 4}, {DW_LNS_advance_line}, sleb(200), {0x4b},
                              {DW_LNS_fixed_advance_pc, 0x10, 0}, {DW_LNS_copy}, endSequence()});
        Bytes lineStr;
        const Bytes whole = table.build(lineStr);
        const std::vector<std::string> rows = describe(decode(whole, lineStr).rows);
        ASSERT_EQ(rows.size(), 4u);
        for (std::size_t size = 0; size < whole.size(); ++size) {
            SCOPED_TRACE("cut at " + std::to_string(size));
            // The bytes end early but unit_length still claims the whole table, so no cut of this
            // kind may be read, not even one between two opcodes.
            const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            try {
                decode(cut, lineStr);
                ADD_FAILURE() << "read";
            } catch (const dwarf_info::BadDwarf& e) {
                EXPECT_NE(std::find(known.begin(), known.end(), e.what()), known.end()) << e.what();
            }
            // Below 4 there is no value of unit_length that would end the unit there.
            if (size < 4) continue;
            // All the bytes stay in place and only the claimed length shrinks, so that the unit
            // ends at byte size. A decoder that reads on to the end of the section would find
            // valid opcodes there and give too many rows or a wrong one.
            Bytes shortened = whole;
            const uint32_t length = static_cast<uint32_t>(size - 4);
            for (int b = 0; b < 4; ++b) shortened[static_cast<std::size_t>(b)] = static_cast<unsigned char>(length >> (8 * b));
            try {
                const std::vector<std::string> prefix = describe(decode(shortened, lineStr).rows);
                EXPECT_TRUE(prefix.size() <= rows.size() && std::equal(prefix.begin(), prefix.end(), rows.begin()));
            } catch (const dwarf_info::BadDwarf& e) {
                EXPECT_NE(std::find(known.begin(), known.end(), e.what()), known.end()) << e.what();
            }
        }
        // A string offset past .debug_line_str.
        if (version >= 5) {
            // Three bytes keep "/d" with its NUL intact. The second directory's offset is 3,
            // exactly the end of the shortened section.
            const Bytes shortStrings(lineStr.begin(), lineStr.begin() + 3);
            try {
                decode(whole, shortStrings);
                ADD_FAILURE() << "read";
            } catch (const dwarf_info::BadDwarf& e) {
                EXPECT_STREQ(e.what(), messages::lineTableString);
            }
        }
    }
}

// The sections come from the file relocated: a relocatable object's
// DW_LNE_set_address holds 0 until its R_X86_64_64 is applied (S + A). A
// relocation of a kind that writes no plain value, and a compressed
// section, fail the read of the table.
TEST(LineSections, AppliesTheRelocationsOfTheLineTableAndRefusesOthers) {
    LineTablePlan table;
    table.files = {{"a.cl", 0}};
    table.program = join({setAddress(0), {DW_LNS_copy}, endSequence()});
    Bytes lineStr;
    const Bytes line = table.build(lineStr);
    // The program is at the end of the table, and its first three bytes are the 0, the length and
    // the sub-opcode. This is therefore the offset of the 8 address bytes the relocation has to
    // change.
    const uint64_t operand = line.size() - table.program.size() + 3;

    Bytes symbols(24, 0);  // the null symbol, then one at 0x1000
    // An ELF64 symbol of 24 bytes: name 0, the type, section 1 in two bytes, and then the value
    // with its low byte first, 0x1000.
    const Bytes symbol{0, 0, 0, 0, STT_FUNC, 0, 1, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    symbols.insert(symbols.end(), symbol.begin(), symbol.end());
    // A 24-byte entry with addend: the place, the symbol index 1 in the upper half of the info
    // word with the type in the lower, and the addend 0x20. S + A is thus 0x1000 + 0x20 = 0x1020.
    auto relocation = [&](uint32_t type) {
        Bytes entry;
        common::appendU64(entry, operand);
        common::appendU64(entry, (uint64_t{1} << 32) | type);
        common::appendU64(entry, 0x20);
        return entry;
    };
    struct Case {
        const char* what;
        std::string lineName;
        uint32_t type;
        std::string error;
        uint64_t address;
    };
    test_support::TempDir dir;
    for (const Case& test : std::vector<Case>{
             {"R_X86_64_64", ".debug_line", R_X86_64_64, "", 0x1020},
             {"R_X86_64_NONE", ".debug_line", R_X86_64_NONE, "", 0},
             {"R_X86_64_GOTPCREL", ".debug_line", R_X86_64_GOTPCREL, messages::lineTableRelocation, 0},
             {"compressed", ".zdebug_line", R_X86_64_64, messages::lineTableCompressed, 0}}) {
        SCOPED_TRACE(test.what);
        const std::string path = dir.file(std::string(test.what) + ".o");
        test_support::ElfBuilder builder;
        // The links below name sections by number, counted in the order of these calls from 1. The
        // relocations use symbol table 3 and apply to section 2, so inserting or reordering a
        // section means changing linkInfo as well.
        builder.section({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 16, Bytes(16, 0x90)});  // 1
        builder.section({test.lineName, SHT_PROGBITS, 0, 0, 0, 1, line});                                // 2
        builder.section(test_support::ElfSection{".symtab", SHT_SYMTAB, 0, 0, 0, 8, symbols}.entrySize(24).linkInfo(0, 1));  // 3
        builder.section(test_support::ElfSection{".rela.debug_line", SHT_RELA, 0, 0, 0, 8, relocation(test.type)}
                            .entrySize(24)
                            .linkInfo(3, 2));
        builder.write(path);
        const dwarf_info::DwarfFile file(path);
        // Built outside the try, so for the refused cases the error has to come from spans or the
        // decoding, when the table is read, and not from building the sections.
        const dwarf_info::LineSections sections(file.elf());
        try {
            const dwarf_info::DecodedLineProgram program = dwarf_info::decodeLineProgram(sections.spans(), {});
            // Reached only when the table was read, so a case that expects an error fails here.
            EXPECT_EQ(test.error, "");
            ASSERT_EQ(program.rows.size(), 2u);
            EXPECT_EQ(program.rows[0].address, test.address);
        } catch (const dwarf_info::BadDwarf& e) {
            EXPECT_EQ(e.what(), test.error);
        }
    }
}

}  // namespace
