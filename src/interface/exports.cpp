// The five exported functions. Each is one boundary: nothing thrown inside
// leaves it, and every failure becomes a status code.
#include <cstring>
#include <new>

#include "interface/line_mapper.h"
#include "ocl_line_mapper.h"

using line_mapper::LineMapper;

namespace {
LineMapper* mapperOf(OclDbgLineMapper handle) { return static_cast<LineMapper*>(handle); }
}  // namespace

extern "C" {

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgCreateLineMapper(OclDbgLineMapper* handleOut) {
    if (handleOut == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    if (!line_mapper::claimThreadState()) return OCL_DBG_OUT_OF_MEMORY;
    try {
        *handleOut = new LineMapper();
        return OCL_DBG_SUCCESS;
    } catch (...) {
        return OCL_DBG_OUT_OF_MEMORY;
    }
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgReadDebugInfo(OclDbgLineMapper handle,
                                                                     const void* container) {
    if (handle == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    LineMapper* mapper = mapperOf(handle);
    try {
        return mapper->read(container);
    } catch (...) {
        // Only the table can get here (out of memory while laying it out).
        mapper->table.clear();
        mapper->hasData = false;
        return OCL_DBG_FAILED;
    }
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgGetLineMappings(OclDbgLineMapper handle,
                                                                       uint64_t bufferSize, void* buffer,
                                                                       uint64_t* tableSize) {
    if (handle == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    if (buffer == nullptr && tableSize == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    const LineMapper* mapper = mapperOf(handle);
    if (!mapper->hasData) return OCL_DBG_NO_DATA;
    const uint64_t size = mapper->table.size();
    if (buffer != nullptr && bufferSize < size) return OCL_DBG_INVALID_ARGUMENT;
    if (buffer == nullptr && bufferSize != 0) return OCL_DBG_INVALID_ARGUMENT;
    if (buffer != nullptr) std::memcpy(buffer, mapper->table.data(), size);
    if (tableSize != nullptr) *tableSize = size;
    return OCL_DBG_SUCCESS;
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgDumpDebugData(OclDbgLineMapper handle,
                                                                     const char* directory) {
    if (handle == nullptr || directory == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    if (!line_mapper::claimThreadState()) return OCL_DBG_FAILED;
    try {
        return mapperOf(handle)->dump(directory);
    } catch (...) {
        return OCL_DBG_FAILED;
    }
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgReleaseLineMapper(OclDbgLineMapper handle) {
    if (handle == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    delete mapperOf(handle);
    return OCL_DBG_SUCCESS;
}

}  // extern "C"
