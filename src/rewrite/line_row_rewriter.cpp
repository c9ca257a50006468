#include "rewrite/line_row_rewriter.h"

#include <cstddef>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "common/fit_capacity.h"
#include "dwarf_input/dwarf_exceptions.h"
#include "dwarf_input/dwarf_messages.h"
#include "finalizer/function_record.h"

namespace dwarf_info {

void rewriteLineRows(CompilationUnit& unit, const SubprogramRangeIndex& ranges) {
    const std::unique_ptr<PreReadLineTable> read = std::move(unit.preReadLines);
    if (!read) return;

    // The rows are filtered in place. A failure of libdwarf is raised where
    // reading them one by one would have met it: after the rows before it.
    std::vector<LineRow>& rows = read->table.rows;
    std::size_t kept = 0;
    for (LineRow row : rows) {
        // An end-of-sequence row marks the address after a function's code,
        // which is where the next function may begin.
        const AddressRole role = row.endSequence ? AddressRole::endOfCode : AddressRole::inCode;
        const SubprogramRange* range = ranges.find(row.address, role);
        if (range == nullptr) continue;
        // A kept row goes into the host's table as an index into the files;
        // one that names none would index another unit's file, or nothing.
        if (row.fileNumber == 0 || row.fileNumber > read->table.files.size())
            throw BadDwarf(messages::rowNamesNoFile);
        // A row at address 0 is code of the function found there like any
        // other: that function need not be the one placed at native 0.
        row.address = range->record->baseOffset + range->record->translateAddress(row.address - range->low);
        rows[kept++] = row;
    }
    if (read->failure) std::rethrow_exception(read->failure);
    rows.resize(kept);
    // A kernel that keeps a few functions of many keeps their rows until the
    // writer.
    common::fitCapacity(rows);
    auto table = std::make_unique<LineTable>();
    *table = std::move(read->table);
    unit.root.lineTable = std::move(table);
}

}  // namespace dwarf_info
