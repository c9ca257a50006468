// The exported functions. Each is one boundary: nothing thrown inside leaves
// it, and every failure becomes a status code and, on a handle, the text
// OclDbgGetLastError gives back.
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>

#include "interface/last_error.h"
#include "interface/line_mapper.h"
#include "ocl_line_mapper.h"

using line_mapper::LineMapper;

namespace {

LineMapper* mapperOf(OclDbgLineMapper handle) { return static_cast<LineMapper*>(handle); }

// Returns `status` after keeping `text` (a text, or a function that words
// it) as the handle's last error (none for a null mapper); with no memory
// for the text the error is left empty rather than wrong.
template <typename Text>
int32_t failed(LineMapper* mapper, int32_t status, const Text& text) noexcept {
    if (mapper == nullptr) return status;
    try {
        if constexpr (std::is_invocable_v<Text>) {
            mapper->lastError = text();
        } else {
            mapper->lastError = text;
        }
    } catch (...) {
        mapper->lastError.clear();
    }
    return status;
}

int32_t succeeded(LineMapper* mapper) noexcept {
    mapper->lastError.clear();
    return OCL_DBG_SUCCESS;
}

int32_t readContainer(LineMapper* mapper, const void* container, std::size_t size) noexcept {
    std::string error;
    try {
        if (mapper->read(container, size, &error) == OCL_DBG_SUCCESS) return succeeded(mapper);
        return failed(mapper, OCL_DBG_FAILED, error);
    } catch (...) {
        // Only the table can get here (out of memory while laying it out).
        mapper->table.clear();
        mapper->hasData = false;
        return failed(mapper, OCL_DBG_FAILED, std::strerror(ENOMEM));
    }
}

// The size-query protocol of the table and the error text: a size query
// passes bufferSize 0 and a null buffer; a fetch a buffer of at least `size`.
// A refusal is kept as the last error of `mapper` unless it is null.
int32_t copyOut(LineMapper* mapper, const char* what, const void* data, uint64_t size, uint64_t bufferSize,
                void* buffer, uint64_t* sizeOut) noexcept {
    if (buffer == nullptr && sizeOut == nullptr) {
        return failed(mapper, OCL_DBG_INVALID_ARGUMENT, line_mapper::messages::noSizeOut);
    }
    if (buffer == nullptr && bufferSize != 0) {
        return failed(mapper, OCL_DBG_INVALID_ARGUMENT, line_mapper::messages::sizeQuery);
    }
    if (buffer != nullptr && bufferSize < size) {
        return failed(mapper, OCL_DBG_INVALID_ARGUMENT,
                      [&] { return line_mapper::bufferTooSmall(what, bufferSize, size); });
    }
    if (buffer != nullptr) std::memcpy(buffer, data, size);
    if (sizeOut != nullptr) *sizeOut = size;
    return OCL_DBG_SUCCESS;
}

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
    return readContainer(mapperOf(handle), container, line_mapper::unknownSize);
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgReadDebugInfoSized(OclDbgLineMapper handle,
                                                                          const void* container,
                                                                          uint64_t containerSize) {
    if (handle == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    // No buffer in memory is larger than the address space; a larger size
    // bounds nothing.
    const std::size_t size = containerSize < std::numeric_limits<std::size_t>::max()
                                 ? static_cast<std::size_t>(containerSize)
                                 : std::numeric_limits<std::size_t>::max() - 1;
    return readContainer(mapperOf(handle), container, size);
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgGetLineMappings(OclDbgLineMapper handle,
                                                                       uint64_t bufferSize, void* buffer,
                                                                       uint64_t* tableSize) {
    if (handle == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    LineMapper* mapper = mapperOf(handle);
    if (buffer == nullptr && tableSize == nullptr) {
        return failed(mapper, OCL_DBG_INVALID_ARGUMENT, line_mapper::messages::noSizeOut);
    }
    if (!mapper->hasData) return failed(mapper, OCL_DBG_NO_DATA, line_mapper::messages::noData);
    const int32_t status =
        copyOut(mapper, "table", mapper->table.data(), mapper->table.size(), bufferSize, buffer, tableSize);
    return status == OCL_DBG_SUCCESS ? succeeded(mapper) : status;
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgDumpDebugData(OclDbgLineMapper handle,
                                                                     const char* directory) {
    if (handle == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    LineMapper* mapper = mapperOf(handle);
    if (directory == nullptr) return failed(mapper, OCL_DBG_INVALID_ARGUMENT, line_mapper::messages::noDirectory);
    if (!line_mapper::claimThreadState()) return OCL_DBG_FAILED;
    try {
        const int32_t status = mapper->dump(directory);
        if (status == OCL_DBG_SUCCESS) return succeeded(mapper);
        if (status == OCL_DBG_INVALID_ARGUMENT) {
            return failed(mapper, status, [directory] { return line_mapper::notADirectory(directory); });
        }
        return failed(mapper, status, [directory] { return line_mapper::dumpFailed(directory); });
    } catch (...) {
        return failed(mapper, OCL_DBG_FAILED, std::strerror(ENOMEM));
    }
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgReleaseLineMapper(OclDbgLineMapper handle) {
    if (handle == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    // The handle came by value: the caller's copy keeps the old address and must not be used
    // again.
    delete mapperOf(handle);
    return OCL_DBG_SUCCESS;
}

OCL_LINE_MAPPER_API int32_t OCL_LINE_MAPPER_CALL OclDbgGetLastError(OclDbgLineMapper handle, uint64_t bufferSize,
                                                                    char* buffer, uint64_t* textSize) {
    if (handle == nullptr) return OCL_DBG_INVALID_ARGUMENT;
    const std::string& text = mapperOf(handle)->lastError;
    // Asking is no call of its own: the error stays what it was.
    return copyOut(nullptr, "text", text.c_str(), text.size() + 1, bufferSize, buffer, textSize);
}

OCL_LINE_MAPPER_API uint32_t OCL_LINE_MAPPER_CALL OclDbgGetVersion(void) { return OCL_LINE_MAPPER_VERSION; }

}  // extern "C"
