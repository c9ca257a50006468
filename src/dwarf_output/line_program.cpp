#include "dwarf_output/line_program.h"

#include <unordered_map>

#include "dwarf_output/dwarf_writer.h"

namespace dwarf_output {

void splitFileNames(const std::vector<std::string>& fileNames, std::vector<std::string>& directories,
                    std::vector<SourceFile>& files) {
    std::unordered_map<std::string, int32_t> seen;
    for (std::size_t i = 0; i < directories.size(); ++i) seen.emplace(directories[i], static_cast<int32_t>(i));
    for (const std::string& fullName : fileNames) {
        std::size_t slash = fullName.rfind('/');
        if (slash == std::string::npos) {
            files.push_back({fullName, -1});
            continue;
        }
        std::string directory = fullName.substr(0, slash);
        auto [entry, inserted] = seen.emplace(directory, static_cast<int32_t>(directories.size()));
        if (inserted) directories.push_back(directory);
        files.push_back({fullName.substr(slash + 1), entry->second});
    }
}

void DwarfWriter::emitLineProgram(const dwarf_info::Die& die) {
    const dwarf_info::LineTable* table = die.lineTable.get();
    if (table == nullptr || table->rows.empty()) return;
    std::vector<std::string> directories;
    std::vector<SourceFile> files;
    splitFileNames(table->files, directories, files);

    // Failed declarations or rows are left out; the program goes on.
    Dwarf_Error error = nullptr;
    for (std::string& directory : directories)
        (void)dwarf_add_directory_decl(producer, directory.data(), &error);
    for (SourceFile& file : files)
        (void)dwarf_add_file_decl(producer, file.name.data(), static_cast<Dwarf_Unsigned>(file.directoryIndex + 1),
                                  0, 0, &error);
    (void)dwarf_lne_set_address(producer, table->rows.front().address, 0, &error);
    for (const dwarf_info::LineRow& row : table->rows) {
        if (row.endSequence) {
            (void)dwarf_lne_end_sequence(producer, row.address, &error);
        } else {
            (void)dwarf_add_line_entry_b(producer, row.fileNumber, row.address, row.line,
                                         static_cast<Dwarf_Signed>(row.column), row.beginStatement,
                                         row.basicBlock, row.epilogueBegin, row.prologueEnd, row.isa,
                                         row.discriminator, &error);
        }
    }
}

}  // namespace dwarf_output
