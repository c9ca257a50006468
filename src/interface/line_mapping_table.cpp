// LineMappingTable layout (little-endian uint32 fields, packed):
//   magic 0xDABBAD00 | file count F | kernel count K
//   F x { name size | dir size | name\0 | dir\0 }
//   K x { name size | record count N | name\0 | N x { line | column | offset | fileIndex } }
#include "common/byte_writer.h"
#include "interface/line_mapper.h"

namespace line_mapper {
namespace {

void appendString(common::ByteArray& out, const std::string& text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

}  // namespace

void LineMapper::buildTable() {
    std::size_t total = 12;
    for (const auto& [name, records] : lineMappings) total += 8 + name.size() + 1 + 16 * records.size();
    for (const auto& [file, directory] : fileTable) total += 8 + file.size() + 1 + directory.size() + 1;
    table.clear();
    table.reserve(total);

    // Counts and sizes past 32 bits keep their low 32 bits.
    auto u32 = [this](uint64_t value) { common::appendU32(table, static_cast<uint32_t>(value)); };
    u32(tableMagic);
    u32(fileTable.size());
    u32(lineMappings.size());
    for (const auto& [file, directory] : fileTable) {
        u32(file.size() + 1);
        u32(directory.size() + 1);
        appendString(table, file);
        appendString(table, directory);
    }
    for (const auto& [name, records] : lineMappings) {
        u32(name.size() + 1);
        u32(records.size());
        appendString(table, name);
        for (const common::LineMapping& record : records) {
            u32(record.line);
            u32(record.column);
            u32(record.offset);
            u32(record.fileIndex);
        }
    }
}

}  // namespace line_mapper
