#include <algorithm>
#include <cstddef>
#include <vector>

#include "fuzz_targets.h"
#include "interface/line_mapper.h"
#include "interface/line_mapping_table_reader.h"
#include "ocl_line_mapper.h"
#include "target_inputs.h"

namespace fuzz_targets {
namespace {

using line_mapper::LineMapper;

std::size_t expectedSize(const LineMapper& mapper) {
    std::size_t size = 12;
    for (const auto& [file, directory] : mapper.fileTable) size += 8 + file.size() + 1 + directory.size() + 1;
    for (const auto& [name, records] : mapper.lineMappings) size += 8 + name.size() + 1 + 16 * records.size();
    return size;
}

bool sameRecords(const common::LineMappingList& a, const common::LineMappingList& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](const common::LineMapping& x, const common::LineMapping& y) {
               return x.line == y.line && x.column == y.column && x.offset == y.offset &&
                      x.fileIndex == y.fileIndex;
           });
}

void checkRoundTrip(const LineMapper& mapper, const common::ByteArray& table) {
    const line_mapper::DecodedTable decoded = line_mapper::decodeTable(table.data(), table.size());
    check(decoded.files == mapper.fileTable, "the files do not decode back");
    check(decoded.kernels.size() == mapper.lineMappings.size(), "the kernel count does not decode back");
    auto kernel = decoded.kernels.begin();
    for (const auto& [name, records] : mapper.lineMappings) {
        check(kernel->name == name, "a kernel name does not decode back, or not in name order");
        check(sameRecords(kernel->records, records), "the records of a kernel do not decode back");
        ++kernel;
    }
}

// The fetch protocol as a host drives it: size query, exact fetch, then the
// calls that must be refused without writing anything.
common::ByteArray fetchTable(LineMapper& mapper) {
    void* handle = &mapper;
    constexpr unsigned char untouched = 0xCD;
    constexpr uint64_t sentinel = 0xFEEDFACECAFEBEEFull;

    uint64_t size = sentinel;
    check(OclDbgGetLineMappings(handle, 0, nullptr, nullptr) == OCL_DBG_INVALID_ARGUMENT,
          "a fetch without buffer and size is accepted");
    check(OclDbgGetLineMappings(handle, 0, nullptr, &size) == OCL_DBG_SUCCESS, "the size query fails");
    check(size == mapper.table.size() && size >= 12, "the size query gives the wrong size");

    common::ByteArray exact(size);
    check(OclDbgGetLineMappings(handle, size, exact.data(), nullptr) == OCL_DBG_SUCCESS, "the exact fetch fails");
    check(exact == mapper.table, "the exact fetch copies other bytes");

    // One byte short, in a buffer of exactly that size: a write into it
    // would be seen here, a write past it by the address sanitizer.
    std::vector<unsigned char> shortBuffer(size - 1, untouched);
    uint64_t shortSize = sentinel;
    check(OclDbgGetLineMappings(handle, size - 1, shortBuffer.data(), &shortSize) == OCL_DBG_INVALID_ARGUMENT,
          "a short buffer is accepted");
    check(shortSize == sentinel, "a refused fetch wrote the size");
    check(std::all_of(shortBuffer.begin(), shortBuffer.end(), [](unsigned char c) { return c == untouched; }),
          "a refused fetch wrote into the buffer");

    uint64_t nullSize = sentinel;
    check(OclDbgGetLineMappings(handle, size, nullptr, &nullSize) == OCL_DBG_INVALID_ARGUMENT && nullSize == sentinel,
          "a null buffer with a size is accepted");

    std::vector<unsigned char> larger(size + 3, untouched);
    uint64_t largerSize = sentinel;
    check(OclDbgGetLineMappings(handle, larger.size(), larger.data(), &largerSize) == OCL_DBG_SUCCESS &&
              largerSize == size,
          "a larger buffer is refused");
    check(std::equal(exact.begin(), exact.end(), larger.begin()) &&
              std::all_of(larger.begin() + static_cast<std::ptrdiff_t>(size), larger.end(),
                          [](unsigned char c) { return c == untouched; }),
          "a larger buffer is not filled with exactly the table");
    return exact;
}

}  // namespace

void runTable(const uint8_t* data, std::size_t size) {
    LineMapper mapper;
    uint64_t ignored = 0;
    check(OclDbgGetLineMappings(&mapper, 0, nullptr, &ignored) == OCL_DBG_NO_DATA, "a new handle has data");

    decodeTableInput(data, size, mapper.fileTable, mapper.lineMappings);
    mapper.buildTable();
    mapper.hasData = true;
    check(mapper.table.size() == expectedSize(mapper), "the table has the wrong size");

    const common::ByteArray fetched = fetchTable(mapper);
    checkRoundTrip(mapper, fetched);
}

}  // namespace fuzz_targets
