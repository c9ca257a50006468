// The object behind a handle of the exported interface.
//
//   LineMapper mapper;
//   int32_t status = mapper.read(container, size, &why);  // 0 or -1
//   mapper.table;                                         // the laid-out table
//
// Every walk over the kernels goes in byte-wise name order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "common/line_mapping.h"
#include "interface/kernel_debug_data.h"

namespace line_mapper {

constexpr uint32_t containerMagic = 0x51415A55;
constexpr uint32_t tableMagic = 0xDABBAD00;
// The register numbering the merge uses for every kernel.
constexpr uint32_t registerMapVersion = 31;
constexpr std::size_t unknownSize = std::numeric_limits<std::size_t>::max();

// What the C++ runtime and libelf keep per thread, claimed for the calling
// thread (dwarf_output::claimThreadState): every export that may throw or
// merge calls it first and, on false, fails without throwing.
bool claimThreadState() noexcept;

class LineMapper {
public:
    LineMapper() = default;
    // Deletes the merged files of the last read.
    ~LineMapper();
    LineMapper(const LineMapper&) = delete;
    LineMapper& operator=(const LineMapper&) = delete;

    std::map<std::string, KernelDebugData> kernels;
    std::map<std::string, common::LineMappingList> lineMappings;
    common::FileTable fileTable;
    common::ByteArray table;
    bool hasData = false;
    // The text of the last exported call on this handle that failed; empty
    // after one that succeeded.
    std::string lastError;

    // The whole of one read: clear, parse, merge, table. Returns 0 or -1 and,
    // when `error` is given, the text of the failure followed by its cause.
    // A failed read deletes every merged file it made; the merged bytes of
    // the kernels before the failure stay for the dump.
    int32_t read(const void* container, std::size_t size = unknownSize, std::string* error = nullptr);

    // Forgets the kernels and deletes the merged files of the last read.
    void clear();
    // `size` bounds the container when it is known (the sized read, tests,
    // fuzzing); the unsized exported read passes unknownSize.
    void parseContainer(const void* container, std::size_t size = unknownSize);
    // `cause`, when given, receives the failing merge's own error text.
    void mergeKernels(std::string* cause = nullptr);
    void buildTable();
    // `directory` ends in the path separator. False when a file cannot be
    // created or written in full, or a kernel name would leave the
    // directory; the files written before stay.
    bool dumpDebugData(const std::string& directory) const;
    // The exported dump: OCL_DBG_INVALID_ARGUMENT unless `directory` is an
    // existing directory; else dumpDebugData with the path separator
    // appended unless it ends in one, giving OCL_DBG_SUCCESS or OCL_DBG_FAILED.
    int32_t dump(const std::string& directory) const;
};

}  // namespace line_mapper
