// LineMappingTable layout (little-endian uint32 fields, packed):
//   magic 0xDABBAD00 | file count F | kernel count K
//   F x { name size | dir size | name\0 | dir\0 }
//   K x { name size | record count N | name\0 | N x { line | column | offset | fileIndex } }
#include <cstring>

#include "interface/line_mapper.h"

namespace line_mapper {
namespace {

class TableWriter {
public:
    explicit TableWriter(unsigned char* out) : out_(out) {}
    void u32(uint64_t value) {
        auto low = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i) *out_++ = static_cast<unsigned char>(low >> (8 * i));
    }
    void string(const std::string& text) {
        std::memcpy(out_, text.data(), text.size());
        out_ += text.size();
        *out_++ = 0;
    }

private:
    unsigned char* out_;
};

}  // namespace

void LineMapper::buildTable() {
    std::size_t total = 12;
    for (const auto& [name, records] : lineMappings) total += 8 + name.size() + 1 + 16 * records.size();
    for (const auto& [file, directory] : fileTable) total += 8 + file.size() + 1 + directory.size() + 1;
    table.resize(total);

    TableWriter out(table.data());
    out.u32(tableMagic);
    out.u32(fileTable.size());
    out.u32(lineMappings.size());
    for (const auto& [file, directory] : fileTable) {
        out.u32(file.size() + 1);
        out.u32(directory.size() + 1);
        out.string(file);
        out.string(directory);
    }
    for (const auto& [name, records] : lineMappings) {
        out.u32(name.size() + 1);
        out.u32(records.size());
        out.string(name);
        for (const common::LineMapping& record : records) {
            out.u32(record.line);
            out.u32(record.column);
            out.u32(record.offset);
            out.u32(record.fileIndex);
        }
    }
}

}  // namespace line_mapper
