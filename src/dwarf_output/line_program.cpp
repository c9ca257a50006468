#include "dwarf_input/source_files.h"
#include "dwarf_output/dwarf_writer.h"

namespace dwarf_output {

void DwarfWriter::emitLineProgram(const dwarf_info::Die& die) {
    const dwarf_info::LineTable* table = die.lineTable.get();
    if (table == nullptr || table->rows.empty()) return;
    std::vector<std::string> directories;
    std::vector<dwarf_info::SourceFile> files;
    dwarf_info::splitFileNames(table->files, directories, files);

    // Failed declarations or rows are left out; the program goes on.
    Dwarf_Error error = nullptr;
    for (std::string& directory : directories)
        (void)dwarf_add_directory_decl(producer, directory.data(), &error);
    for (dwarf_info::SourceFile& file : files)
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
