#include "interface/line_mapper.h"

#include <exception>

#include "interface/last_error.h"

namespace line_mapper {

void LineMapper::clear() {
    kernels.clear();
    lineMappings.clear();
    fileTable.clear();
}

int32_t LineMapper::read(const void* container, std::size_t size, std::string* error) {
    table.clear();
    std::string cause;
    try {
        clear();
        parseContainer(container, size);
        mergeKernels(&cause);
    } catch (const std::exception& e) {
        if (error != nullptr) *error = failureText(e, cause);
        hasData = false;
        return -1;
    }
    buildTable();
    hasData = true;
    return 0;
}

}  // namespace line_mapper
