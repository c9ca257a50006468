// The merge of one kernel, as a script: read records -> read the model ->
// select translation maps -> rewrite -> collect line mappings -> build the
// output -> emit -> finish.
#include "merge/merge_debug_info.h"

#include <cstdio>
#include <memory>

#include "dwarf_input/dwarf_reader.h"
#include "dwarf_input/native_rewrite.h"
#include "dwarf_input/producer_check.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/output_elf.h"
#include "finalizer/finalizer_reader.h"
#include "merge/line_mapping_collector.h"
#include "platform/platform.h"

namespace merge {
namespace {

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
            finalizer_debug_info::FunctionRecordList records;
            finalizer_debug_info::readFinalizerDebugInfo(finalizerPath, records, registerMapVersion);

            dwarf_info::DwarfReader reader(elfPath);
            reader.read();
            dwarf_info::selectTranslationMaps(records, reader.producerKind);
            dwarf_info::rewrite(reader, records, registerMapVersion);

            common::FileTable ownTable;
            collectLineMappings(reader.units, lineMappings, fileTable != nullptr ? *fileTable : ownTable);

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

}  // namespace merge
