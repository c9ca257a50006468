// The merge of one kernel, as a script: read records -> read the model ->
// select translation maps -> keep the kernel's code -> rewrite -> collect line mappings -> build the
// output -> emit -> finish.
#include "merge/merge_debug_info.h"

#include <cstddef>
#include <memory>
#include <stdexcept>
#include <vector>

#include "common/errors.h"
#include "common/file_handles.h"
#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/output_elf.h"
#include "finalizer/finalizer_reader.h"
#include "merge/line_mapping_collector.h"
#include "platform/platform.h"
#include "rewrite/kernel_code.h"
#include "rewrite/native_rewrite.h"
#include "rewrite/translation_maps.h"

namespace merge {
namespace {

constexpr const char* readBackFailed = "Could not read back the merged ELF file.";

// A model of this many DIEs holds tens of MiB, which giving freed memory back
// to the system keeps from adding to the merge's peak.
constexpr std::size_t givingMemoryBackDies = 50000;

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

// `image` null: the merge reads the model itself.
bool mergeKernel(SharedImage* image, const char* elfPath, const FinalizerInput& finalizer, const char* outputPath,
                 uint32_t registerMapVersion, common::LineMappingList& lineMappings,
                 common::ByteArray* mergedElf, common::FileTable* fileTable, std::string* error) {
    bool outputCreated = false;
    bool givesMemoryBack = false;
    try {
        {
            // Declared in this order so that they are released in the
            // reverse one: writer, output file, reader, records.
            finalizer_debug_info::FunctionRecordList records;
            const auto readRecords = [&] {
                if (finalizer.bytes != nullptr) {
                    finalizer_debug_info::parseFinalizerDebugInfo(finalizer.bytes->data(), finalizer.bytes->size(),
                                                                  records, registerMapVersion);
                } else {
                    finalizer_debug_info::readFinalizerDebugInfo(finalizer.path, records, registerMapVersion);
                }
            };

            dwarf_info::DwarfReader reader(elfPath);
            if (image != nullptr) {
                readRecords();
                const dwarf_info::DwarfReader& pristine = image->pristine(elfPath);
                dwarf_info::selectTranslationMaps(records, pristine.producerKind);
                reader.adoptCopiesOf(pristine, dwarf_info::copyKernelCode(pristine.units, records,
                                                                          pristine.producerKind, &image->index()));
            } else {
                // The records after the DWARF, so that they are not held
                // beside libdwarf's memory and take room it gave back; a
                // finalizer file that fails still fails the merge first.
                try {
                    reader.read();
                } catch (...) {
                    readRecords();
                    throw;
                }
                readRecords();
                dwarf_info::selectTranslationMaps(records, reader.producerKind);
                dwarf_info::keepKernelCode(reader.units, records, reader.producerKind);
            }
            // Giving freed memory back walks and locks every heap of the
            // process, which slows the merges of other threads; it pays only
            // where the model's memory is large beside that.
            std::size_t modelDies = 0;
            for (const auto& unit : reader.units) modelDies += unit->allDies.size();
            givesMemoryBack = modelDies >= givingMemoryBackDies;
            const auto releaseFreeMemory = [&givesMemoryBack] {
                if (givesMemoryBack) platform::releaseFreeMemory();
            };
            dwarf_info::rewrite(reader.units, records, reader.producerKind, registerMapVersion);

            for (finalizer_debug_info::FunctionRecord& record : records) record.releaseRewriteMaps();
            releaseFreeMemory();
            common::FileTable ownTable;
            collectLineMappings(reader.units, lineMappings, fileTable != nullptr ? *fileTable : ownTable);

            Elf* inputElf = reader.getElf();
            dwarf_output::OutputElf output(outputPath, inputElf, image != nullptr ? &image->zeros() : nullptr);
            outputCreated = true;
            dwarf_output::DwarfWriter writer(reader.units, records, output);
            writer.gather();
            // The writer holds all it writes: the model goes before the
            // frames and the units' bytes are made, the records once the
            // frames are, both before libelf copies the input's sections, so
            // that neither is held beside them.
            reader.units.clear();
            // .debug_frame is most of a merged file: what the model gave
            // back goes back to the system first, so that the section does
            // not come on top of it.
            releaseFreeMemory();
            writer.layOut();
            finalizer_debug_info::FunctionRecordList().swap(records);
            releaseFreeMemory();
            output.copyInput();
            writer.write();
            output.finish();
        }
        // Read back once everything else is released and given back to the
        // system (the allocator keeps freed memory below the top of its heap
        // otherwise), so that the file's bytes do not add to the merge's
        // peak memory. A file that cannot be read back is a merge that the
        // host cannot use.
        if (mergedElf != nullptr && givesMemoryBack) platform::releaseFreeMemory();
        if (mergedElf != nullptr && common::readWholeFile(outputPath, *mergedElf) != common::FileRead::ok) {
            mergedElf->clear();
            throw common::EnvironmentError(readBackFailed);
        }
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

}  // namespace

bool mergeDebugInfo(const char* elfPath, const FinalizerInput& finalizer, const char* outputPath,
                    uint32_t registerMapVersion, common::LineMappingList& lineMappings,
                    common::ByteArray* mergedElf, common::FileTable* fileTable, std::string* error) {
    return mergeKernel(nullptr, elfPath, finalizer, outputPath, registerMapVersion, lineMappings, mergedElf,
                       fileTable, error);
}

bool mergeDebugInfo(SharedImage& image, const char* elfPath, const FinalizerInput& finalizer, const char* outputPath,
                    uint32_t registerMapVersion, common::LineMappingList& lineMappings,
                    common::ByteArray* mergedElf, common::FileTable* fileTable, std::string* error) {
    return mergeKernel(&image, elfPath, finalizer, outputPath, registerMapVersion, lineMappings, mergedElf,
                       fileTable, error);
}

}  // namespace merge
