#include <algorithm>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "interface/line_mapper.h"
#include "interface/line_mapping_table_reader.h"
#include "ocl_line_mapper.h"
#include "ocl_line_mapper_table.h"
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

// What the host-side decoder of ocl_line_mapper_table.h reads from an opened
// table, whether the open succeeded or not: iterating a table that failed
// must stop inside the buffer, which the address sanitizer checks.
line_mapper::DecodedTable decodeWithHeader(const OclDbgTable& table) {
    line_mapper::DecodedTable decoded;
    OclDbgTableCursor files = OclDbgTableFiles(&table);
    OclDbgTableFile file;
    while (OclDbgTableNextFile(&files, &file)) {
        check(file.name[file.nameLength] == '\0' && file.directory[file.directoryLength] == '\0',
              "the header hands out a string without its NUL");
        decoded.files.emplace_back(std::string(file.name, file.nameLength),
                                   std::string(file.directory, file.directoryLength));
    }
    OclDbgTableCursor kernels = OclDbgTableKernels(&table);
    OclDbgTableKernel kernel;
    while (OclDbgTableNextKernel(&kernels, &kernel)) {
        line_mapper::DecodedKernel& decodedKernel = decoded.kernels.emplace_back();
        decodedKernel.name.assign(kernel.name, kernel.nameLength);
        OclDbgTableMapping mapping;
        for (uint32_t i = 0; OclDbgTableMappingAt(&kernel, i, &mapping); ++i) {
            decodedKernel.records.push_back({mapping.line, mapping.column, mapping.offset, mapping.fileIndex});
        }
        check(decodedKernel.records.size() == kernel.mappingCount, "the header yields other than mappingCount mappings");
    }
    return decoded;
}

bool sameTable(const line_mapper::DecodedTable& a, const line_mapper::DecodedTable& b) {
    return a.files == b.files && a.kernels.size() == b.kernels.size() &&
           std::equal(a.kernels.begin(), a.kernels.end(), b.kernels.begin(),
                      [](const line_mapper::DecodedKernel& x, const line_mapper::DecodedKernel& y) {
                          return x.name == y.name && sameRecords(x.records, y.records);
                      });
}

// Decodes `bytes` with the host-side header and with the library's own
// reader: they must accept the same tables and read the same contents.
// Returns what the header read when it accepted the table.
std::optional<line_mapper::DecodedTable> checkDecodersAgree(const unsigned char* bytes, std::size_t size) {
    OclDbgTable table;
    const OclDbgTableStatus status = OclDbgTableOpen(&table, bytes, size);
    const line_mapper::DecodedTable viaHeader = decodeWithHeader(table);
    std::optional<line_mapper::DecodedTable> viaLibrary;
    try {
        viaLibrary = line_mapper::decodeTable(bytes, size);
    } catch (const std::runtime_error&) {
        // Refused; whether the header refuses it too is checked below.
    }
    if (status != OCL_DBG_TABLE_OK) {
        check(!viaLibrary, std::string("the library's reader accepts a table the header refuses: ") +
                               OclDbgTableStatusText(status));
        check(table.errorOffset <= size, "the header's error offset lies past the table");
        return std::nullopt;
    }
    check(viaLibrary.has_value(), "the header accepts a table the library's reader refuses");
    check(viaHeader.files.size() == table.fileCount && viaHeader.kernels.size() == table.kernelCount,
          "the header iterates other than its counts after a successful open");
    check(sameTable(viaHeader, *viaLibrary), "the header and the library's reader read different contents");
    OclDbgTableFile file;
    check(OclDbgTableFileAt(&table, table.fileCount, &file) == 0, "the header finds a file past the last one");
    if (table.fileCount > 0) {
        check(OclDbgTableFileAt(&table, table.fileCount - 1, &file) == 1 &&
                  std::string(file.name, file.nameLength) == viaHeader.files.back().first,
              "the header's file lookup finds another last file");
    }
    return viaHeader;
}

// FNV-1a of the input: picks the cut and the changed field below, so that
// every input reproduces its own malformed tables.
uint64_t inputHash(const uint8_t* data, std::size_t size) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 0x100000001b3ull;
    return hash;
}

// The built table cut short, and with one 32-bit field moved by a little
// (a size or count one off) or set to a value from the hash: both decoders
// must still agree, and a cut table must be refused.
void checkMalformedTables(const common::ByteArray& table, uint64_t hash) {
    const std::vector<unsigned char> cut(table.begin(), table.begin() + static_cast<std::ptrdiff_t>(hash % table.size()));
    check(!checkDecodersAgree(cut.data(), cut.size()), "the header accepts a table cut short");

    std::vector<unsigned char> changed(table);
    const std::size_t at = static_cast<std::size_t>((hash >> 16) % (changed.size() - 3));
    uint32_t value = static_cast<uint32_t>(changed[at] | changed[at + 1] << 8 | changed[at + 2] << 16 |
                                           static_cast<uint32_t>(changed[at + 3]) << 24);
    value = (hash >> 63) != 0 ? static_cast<uint32_t>(hash >> 32) : value + static_cast<uint32_t>((hash >> 40) % 5) - 2;
    for (int i = 0; i < 4; ++i) changed[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
    checkDecodersAgree(changed.data(), changed.size());
}

void checkRoundTrip(const LineMapper& mapper, const common::ByteArray& table) {
    const std::optional<line_mapper::DecodedTable> viaHeader = checkDecodersAgree(table.data(), table.size());
    check(viaHeader.has_value(), "the header refuses a table the library built");
    const line_mapper::DecodedTable& decoded = *viaHeader;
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
    // The input read as a table itself, before it describes one.
    checkDecodersAgree(data, size);

    LineMapper mapper;
    uint64_t ignored = 0;
    check(OclDbgGetLineMappings(&mapper, 0, nullptr, &ignored) == OCL_DBG_NO_DATA, "a new handle has data");

    decodeTableInput(data, size, mapper.fileTable, mapper.lineMappings);
    mapper.buildTable();
    mapper.hasData = true;
    check(mapper.table.size() == expectedSize(mapper), "the table has the wrong size");

    const common::ByteArray fetched = fetchTable(mapper);
    checkRoundTrip(mapper, fetched);
    checkMalformedTables(fetched, inputHash(data, size));
}

}  // namespace fuzz_targets
