/*
 * Flattens the line tables of all units into one list of mappings and one file table shared by
 * them. Each unit's files are appended first, and its rows then refer to them by their place in
 * the whole table. Both lists are appended to, so what the caller already has in them stays and is
 * counted in the indices.
 */
#include "merge/line_mapping_collector.h"

#include <algorithm>
#include <stdexcept>

#include "common/errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/source_files.h"

namespace merge {
namespace {

void collectFileTable(const dwarf_info::LineTable& table, common::FileTable& fileTable) {
    std::vector<std::string> directories;
    std::vector<dwarf_info::SourceFile> files;
    dwarf_info::splitFileNames(table.files, directories, files);
    for (const dwarf_info::SourceFile& file : files) {
        // A negative directory index means the file has no directory, and the entry gets an empty
        // one.
        fileTable.emplace_back(file.name,
                               file.directoryIndex < 0 ? std::string() : directories[file.directoryIndex]);
    }
}

}  // namespace

void collectLineMappings(const std::vector<std::unique_ptr<dwarf_info::CompilationUnit>>& units,
                         common::LineMappingList& lineMappings, common::FileTable& fileTable) {
    for (const auto& unit : units) {
        const dwarf_info::LineTable* table = unit->root.lineTable.get();
        if (table == nullptr) continue;
        // Taken before this unit's files are appended, so it is the index of its first file.
        const auto base = static_cast<uint32_t>(fileTable.size());
        collectFileTable(*table, fileTable);
        // Room for the rows at once, growing as push_back would.
        const std::size_t needed = lineMappings.size() + table->rows.size();
        // Reserving just what each unit needs could reallocate at every unit. With a capacity of
        // 100, a need of 101 reserves 200 and a need of 500 reserves 500.
        if (needed > lineMappings.capacity()) lineMappings.reserve(std::max(needed, 2 * lineMappings.capacity()));
        for (const dwarf_info::LineRow& row : table->rows) {
            if (row.endSequence) continue;
            // The reader refuses such rows; a model made otherwise must not
            // hand the host an index into another unit's files.
            if (row.fileNumber == 0 || row.fileNumber > table->files.size())
                throw common::InputError(dwarf_info::messages::rowNamesNoFile);
            // File numbers count from 1 within the unit: with 3 files before it, number 2 becomes
            // index 4. The check above rules out 0, which would wrap or point at the previous
            // unit's file.
            lineMappings.push_back({static_cast<uint32_t>(row.line), static_cast<uint32_t>(row.column),
                                    static_cast<uint32_t>(row.address),
                                    static_cast<uint32_t>(row.fileNumber) - 1u + base});
        }
    }
}

}  // namespace merge
