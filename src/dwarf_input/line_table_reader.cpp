#include "dwarf_input/line_table_reader.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/line_program_decoder.h"

namespace dwarf_info {

namespace {

// dwarf_srcfiles listed a DWARF 5 table's files from file 0 on, each with
// its directory, as the decoder does. A repeated primary file is dropped
// from `files`.
FileNumbering numberDwarf5Files(std::vector<std::string>& files) {
    if (files.empty()) return FileNumbering{1, 1};
    const auto repeat = std::find(files.begin() + 1, files.end(), files.front());
    if (repeat == files.end()) return FileNumbering{1, 1};
    const auto primary = static_cast<uint64_t>(repeat - files.begin());
    files.erase(files.begin());
    return FileNumbering{primary, 0};
}

}  // namespace

std::unique_ptr<PreReadLineTable> preReadLineTable(const LineSections& sections, Dwarf_Debug debug, Dwarf_Die root) {
    auto read = std::make_unique<PreReadLineTable>();
    try {
        DecodedLineProgram program = decodeLineProgram(sections.spans(), lineProgramUnit(debug, root));
        std::vector<std::string>& files = read->table.files;
        files = std::move(program.files);
        for (std::string& name : files) std::replace(name.begin(), name.end(), '\\', '/');
        const FileNumbering numbering = program.version >= 5 ? numberDwarf5Files(files) : FileNumbering{};
        read->fileNumbering = numbering;
        read->table.rows = std::move(program.rows);
        for (LineRow& row : read->table.rows) row.fileNumber = numbering.number(row.fileNumber);
    } catch (const std::bad_alloc&) {
        // Not the table's fault: the read fails, wanted or not.
        throw;
    } catch (...) {
        // As libdwarf read it: a table that fails gives no rows.
        read->table.rows.clear();
        read->failure = std::current_exception();
    }
    return read;
}

std::unique_ptr<PreReadLineTable> preReadLineTable(Dwarf_Debug debug, Dwarf_Die root) {
    Elf* elf = nullptr;
    Dwarf_Error error = nullptr;
    if (dwarf_get_elf(debug, &elf, &error) != DW_DLV_OK) {
        auto read = std::make_unique<PreReadLineTable>();
        read->failure = std::make_exception_ptr(libdwarfFailure(messages::elfAccessFailed, error));
        return read;
    }
    const LineSections sections(elf);
    return preReadLineTable(sections, debug, root);
}

}  // namespace dwarf_info
