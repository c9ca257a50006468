#include <stdexcept>

#include "merge/merge_debug_info.h"
#include "interface/line_mapper.h"
#include "interface/merged_elf_files.h"
#include "interface/temp_file.h"
#include "platform/platform.h"

namespace line_mapper {

MergedElfFiles mergedElfFiles;

MergedElfFiles::~MergedElfFiles() {
    for (const std::string& path : paths_) platform::removeFile(path.c_str());
}

void LineMapper::mergeKernels(std::string* cause) {
    for (auto& [name, kernel] : kernels) {
        TempFile elfFile(kernel.elfImage.data(), kernel.elfImage.size());
        TempFile finalizerFile(kernel.finalizerInfo.data(), kernel.finalizerInfo.size());
        std::string outputPath = elfFile.path() + ".dbgelf";
        mergedElfFiles.add(outputPath);
        common::LineMappingList& mappings = lineMappings[name];
        if (!merge::mergeDebugInfo(elfFile.path().c_str(), finalizerFile.path().c_str(),
                                                  outputPath.c_str(), registerMapVersion, mappings,
                                                  &kernel.mergedElf, &fileTable, cause)) {
            throw std::runtime_error("Unable to merge debug info for " + name + ".");
        }
    }
}

}  // namespace line_mapper
