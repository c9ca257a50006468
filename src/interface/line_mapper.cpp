#include "interface/line_mapper.h"

#include <exception>

#include "dwarf_output/output_elf.h"
#include "interface/last_error.h"
#include "interface/merged_elf_files.h"

namespace line_mapper {

bool claimThreadState() noexcept { return dwarf_output::claimThreadState(); }

LineMapper::~LineMapper() { mergedElfFiles.discardOwnedBy(this); }

void LineMapper::clear() {
    mergedElfFiles.discardOwnedBy(this);
    kernels.clear();
    lineMappings.clear();
    fileTable.clear();
}

int32_t LineMapper::read(const void* container, std::size_t size, std::string* error) {
    table.clear();
    // The reading thread may be another than the creating one. Without room
    // for its blocks the read fails before anything can throw.
    if (!claimThreadState()) {
        clear();
        hasData = false;
        return -1;
    }
    std::string cause;
    try {
        clear();
        parseContainer(container, size);
        mergeKernels(&cause);
        buildTable();
    } catch (const std::exception& e) {
        mergedElfFiles.discardOwnedBy(this);
        hasData = false;
        if (error != nullptr) *error = failureText(e, cause);
        return -1;
    }
    hasData = true;
    return 0;
}

}  // namespace line_mapper
