// Decodes one unit's line program (.debug_line, DWARF 2 to 5) into rows and
// file names, without libdwarf.
//
//   LineProgramSections sections{line, str, lineStr};  // relocated bytes
//   LineProgramUnit unit{stmtList, addressSize, compDir};
//   DecodedLineProgram program = decodeLineProgram(sections, unit);
//
// The rows are the state machine's rows in program order, file numbers as
// written (DWARF 5 counts from 0). The file names are the header's files
// (DWARF 5 from file 0), each joined to its directory and the unit's
// compilation directory unless it is a full path, and nothing else: files
// that DW_LNE_define_file adds are numbered, but not named.
// Every read is bounded by the unit's own length and by its section, and
// the cost is linear in the unit's bytes. Throws BadDwarf with a text of
// dwarf_messages.h for a table that cannot be decoded, and
// "Line table file names no directory." for a file whose directory index
// is past the table's directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

struct SectionSpan {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// .debug_str and .debug_line_str are needed only for DWARF 5's string forms.
struct LineProgramSections {
    SectionSpan line;
    SectionSpan str;
    SectionSpan lineStr;
};

struct LineProgramUnit {
    uint64_t stmtList = 0;    // DW_AT_stmt_list: the table's offset in .debug_line
    unsigned addressSize = 8; // the unit's, for DW_LNE_set_address before DWARF 5
    std::optional<std::string> compDir;  // DW_AT_comp_dir, when the unit has one
};

struct DecodedLineProgram {
    uint16_t version = 0;
    std::vector<std::string> files;
    std::vector<LineRow> rows;
};

DecodedLineProgram decodeLineProgram(const LineProgramSections& sections, const LineProgramUnit& unit);

}  // namespace dwarf_info
