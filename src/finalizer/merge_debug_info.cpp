// The merge of one kernel, as a script: read records -> read and rewrite the
// model -> collect line mappings -> build the output -> emit -> finish.
#include "finalizer/merge_debug_info.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/line_program.h"
#include "dwarf_output/output_elf.h"
#include "finalizer/finalizer_reader.h"
#include "platform/platform.h"

namespace finalizer_debug_info {
namespace {

void collectFileTable(const dwarf_info::LineTable& table, common::FileTable& fileTable) {
    std::vector<std::string> directories;
    std::vector<dwarf_output::SourceFile> files;
    dwarf_output::splitFileNames(table.files, directories, files);
    for (const dwarf_output::SourceFile& file : files) {
        fileTable.emplace_back(file.name,
                               file.directoryIndex < 0 ? std::string() : directories[file.directoryIndex]);
    }
}

void collectLineMappings(const dwarf_info::DwarfReader& reader, common::LineMappingList& lineMappings,
                         common::FileTable& fileTable) {
    for (const auto& unit : reader.units) {
        const dwarf_info::LineTable* table = unit->root.lineTable.get();
        if (table == nullptr) continue;
        const auto base = static_cast<uint32_t>(fileTable.size());
        collectFileTable(*table, fileTable);
        // Room for the rows at once, growing as push_back would.
        const std::size_t needed = lineMappings.size() + table->rows.size();
        if (needed > lineMappings.capacity()) lineMappings.reserve(std::max(needed, 2 * lineMappings.capacity()));
        for (const dwarf_info::LineRow& row : table->rows) {
            if (row.endSequence) continue;
            lineMappings.push_back({static_cast<uint32_t>(row.line), static_cast<uint32_t>(row.column),
                                    static_cast<uint32_t>(row.address),
                                    static_cast<uint32_t>(row.fileNumber) - 1u + base});
        }
    }
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Reads the whole file into the start of `bytes`, growing it when smaller.
// A file that cannot be opened leaves `bytes` as it was.
void readFile(const char* path, common::ByteArray& bytes) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
    if (!file || std::fseek(file.get(), 0, SEEK_END) != 0) return;
    long size = std::ftell(file.get());
    if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return;
    if (bytes.size() < static_cast<std::size_t>(size)) bytes.resize(static_cast<std::size_t>(size), 0);
    std::size_t read = size == 0 ? 0 : std::fread(bytes.data(), 1, static_cast<std::size_t>(size), file.get());
    (void)read;
}

// Reporting must not fail in turn and skip the clean-up: without memory for
// the text the caller gets none.
void report(std::string* error, const char* text) noexcept {
    if (error == nullptr) return;
    try {
        *error = text;
    } catch (...) {
        error->clear();
    }
}

}  // namespace

bool mergeDebugInfo(const char* elfPath, const char* finalizerPath, const char* outputPath,
                    uint32_t registerMapVersion, common::LineMappingList& lineMappings,
                    common::ByteArray* mergedElf, common::FileTable* fileTable, std::string* error) {
    bool outputCreated = false;
    try {
        {
            // Declared in this order so that they are released in the
            // reverse one: writer, output file, reader, records.
            FunctionRecordList records;
            readFinalizerDebugInfo(finalizerPath, records, registerMapVersion);

            dwarf_info::DwarfReader reader(elfPath, records, registerMapVersion);
            reader.readDebugInfo();

            common::FileTable ownTable;
            collectLineMappings(reader, lineMappings, fileTable != nullptr ? *fileTable : ownTable);

            Elf* inputElf = reader.getElf();
            dwarf_output::OutputElf output(outputPath, inputElf);
            outputCreated = true;
            output.copyInput();

            dwarf_output::DwarfWriter writer(reader, output, records);
            writer.writeDebugInfo();
            output.finish();
            writer.finishProducer();
        }
        // Read back once everything else is released, so that the file's
        // bytes do not add to the merge's peak memory.
        if (mergedElf != nullptr) readFile(outputPath, *mergedElf);
        return true;
    } catch (const std::exception& e) {
        report(error, e.what());
    } catch (...) {
        // Only standard exceptions are raised inside; anything else is a
        // failure of the kernel all the same.
        report(error, "Unknown failure.");
    }
    // A partly written output is of no use to anyone.
    if (outputCreated) platform::removeFile(outputPath);
    return false;
}

}  // namespace finalizer_debug_info
