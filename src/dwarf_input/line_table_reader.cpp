#include "dwarf_input/line_table_reader.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/address_space.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/list_handles.h"

namespace dwarf_info {

namespace {

void readFileNames(Dwarf_Debug debug, Dwarf_Die root, std::vector<std::string>& files) {
    char** names = nullptr;
    Dwarf_Signed count = 0;
    Dwarf_Error error = nullptr;
    requireOk(dwarf_srcfiles(root, &names, &count, &error), error, messages::unchecked);
    DwarfAllocation list(debug, names, DW_DLA_LIST);
    std::vector<DwarfAllocation> owners;
    for (Dwarf_Signed i = 0; i < count; ++i) owners.emplace_back(debug, names[i], DW_DLA_STRING);
    for (Dwarf_Signed i = 0; i < count; ++i) {
        std::string name = names[i];
        std::replace(name.begin(), name.end(), '\\', '/');
        files.push_back(std::move(name));
        owners[static_cast<std::size_t>(i)].release();
    }
}

// dwarf_srcfiles joins each file to its directory without asking whether
// the table has it: in a DWARF 5 table (directories from 0) a file naming
// the directory one past the last reads a pointer from past the list
// (found by fuzzing). DWARF 2 to 4 count include directories from 1, with
// 0 the unit's own.
void requireFileDirectories(Dwarf_Line_Context context, Dwarf_Unsigned version) {
    Dwarf_Error error = nullptr;
    Dwarf_Signed directories = 0;
    Dwarf_Signed first = 0;
    Dwarf_Signed count = 0;
    Dwarf_Signed end = 0;
    requireOk(dwarf_srclines_include_dir_count(context, &directories, &error), error, messages::unchecked);
    requireOk(dwarf_srclines_files_indexes(context, &first, &count, &end, &error), error, messages::unchecked);
    const auto bound = static_cast<Dwarf_Unsigned>(std::max<Dwarf_Signed>(directories, 0));
    for (Dwarf_Signed i = first; i < end; ++i) {
        const char* name = nullptr;
        Dwarf_Unsigned directory = 0;
        Dwarf_Unsigned modified = 0;
        Dwarf_Unsigned length = 0;
        Dwarf_Form_Data16* md5 = nullptr;
        requireOk(dwarf_srclines_files_data_b(context, i, &name, &directory, &modified, &length, &md5, &error),
                  error, messages::unchecked);
        if (version >= 5 ? directory >= bound : directory > bound) throw BadDwarf(messages::fileNamesNoDirectory);
    }
}

// dwarf_srcfiles lists a DWARF 5 table's files from file 0 on, each with
// its directory. A repeated primary file is dropped from `files`.
FileNumbering numberDwarf5Files(std::vector<std::string>& files) {
    if (files.empty()) return FileNumbering{1, 1};
    const auto repeat = std::find(files.begin() + 1, files.end(), files.front());
    if (repeat == files.end()) return FileNumbering{1, 1};
    const auto primary = static_cast<uint64_t>(repeat - files.begin());
    files.erase(files.begin());
    return FileNumbering{primary, 0};
}

LineRow readRow(Dwarf_Line line) {
    Dwarf_Error error = nullptr;
    Dwarf_Bool beginStatement = 0;
    Dwarf_Bool endSequence = 0;
    Dwarf_Unsigned lineNumber = 0;
    Dwarf_Unsigned fileNumber = 0;
    Dwarf_Addr address = 0;
    Dwarf_Unsigned column = 0;
    Dwarf_Bool basicBlock = 0;
    Dwarf_Bool prologueEnd = 0;
    Dwarf_Bool epilogueBegin = 0;
    Dwarf_Unsigned isa = 0;
    Dwarf_Unsigned discriminator = 0;
    requireOk(dwarf_linebeginstatement(line, &beginStatement, &error), error, messages::unchecked);
    requireOk(dwarf_lineendsequence(line, &endSequence, &error), error, messages::unchecked);
    requireOk(dwarf_lineno(line, &lineNumber, &error), error, messages::unchecked);
    requireOk(dwarf_line_srcfileno(line, &fileNumber, &error), error, messages::unchecked);
    requireOk(dwarf_lineaddr(line, &address, &error), error, messages::unchecked);
    requireOk(dwarf_lineoff_b(line, &column, &error), error, messages::unchecked);
    requireOk(dwarf_lineblock(line, &basicBlock, &error), error, messages::unchecked);
    requireOk(dwarf_prologue_end_etc(line, &prologueEnd, &epilogueBegin, &isa, &discriminator, &error), error,
              messages::unchecked);

    LineRow row;
    row.beginStatement = beginStatement;
    row.endSequence = endSequence;
    row.line = lineNumber;
    row.fileNumber = fileNumber;
    row.address = address;
    row.column = column;
    row.basicBlock = basicBlock;
    row.prologueEnd = prologueEnd;
    row.epilogueBegin = epilogueBegin;
    row.isa = isa;
    row.discriminator = discriminator;
    return row;
}

// What libdwarf can need at most to read one unit's file names and rows:
// about 200 bytes per row (the row, its list entry and their bookkeeping)
// and at most one row per byte of the section, with room for the heap's
// own growth steps.
std::size_t lineTableRoom(Dwarf_Debug debug, uint64_t inputSize) {
    constexpr std::size_t perByte = 256;
    constexpr std::size_t slack = std::size_t{1} << 20;
    Dwarf_Addr address = 0;
    Dwarf_Unsigned size = 0;
    Dwarf_Error error = nullptr;
    if (dwarf_get_section_info_by_name(debug, ".debug_line", &address, &size, &error) != DW_DLV_OK) {
        discardError(debug, error);
        return slack;
    }
    // A section is no larger than its file; a size forged beyond that is
    // refused by libdwarf when it reads the bytes, not by asking for room.
    constexpr Dwarf_Unsigned unknownBound = Dwarf_Unsigned{64} << 20;
    size = std::min<Dwarf_Unsigned>(size, inputSize != 0 ? inputSize : unknownBound);
    if (size > (std::numeric_limits<std::size_t>::max() - slack) / perByte) throw std::bad_alloc();
    return static_cast<std::size_t>(size) * perByte + slack;
}

}  // namespace

std::unique_ptr<PreReadLineTable> preReadLineTable(Dwarf_Debug debug, Dwarf_Die root, uint64_t inputSize) {
    auto read = std::make_unique<PreReadLineTable>();
    try {
        // libdwarf's reader crashes when an allocation fails halfway.
        common::requireAddressSpace(lineTableRoom(debug, inputSize));
        Dwarf_Unsigned version = 0;
        Dwarf_Small tableCount = 0;
        Dwarf_Line_Context opened = nullptr;
        Dwarf_Error error = nullptr;
        requireOk(dwarf_srclines_b(root, &version, &tableCount, &opened, &error), error, messages::unchecked);
        const LineContext context(opened);
        requireFileDirectories(context.get(), version);
        readFileNames(debug, root, read->table.files);
        const FileNumbering numbering =
            version >= 5 ? numberDwarf5Files(read->table.files) : FileNumbering{};
        read->fileNumbering = numbering;
        Dwarf_Line* lines = nullptr;
        Dwarf_Signed count = 0;
        requireOk(dwarf_srclines_from_linecontext(context.get(), &lines, &count, &error), error,
                  messages::unchecked);
        read->table.rows.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
        for (Dwarf_Signed i = 0; i < count; ++i) {
            LineRow row = readRow(lines[i]);
            row.fileNumber = numbering.number(row.fileNumber);
            read->table.rows.push_back(row);
        }
    } catch (...) {
        read->failure = std::current_exception();
    }
    return read;
}

}  // namespace dwarf_info
