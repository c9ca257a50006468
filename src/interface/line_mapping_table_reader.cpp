/*
 * Decodes the layout that LineMapper::buildTable writes, in one forward pass: header, files, then
 * kernels with their records. One ByteReader holds the position, so the reads must keep the order
 * of the fields.
 */
#include "interface/line_mapping_table_reader.h"

#include <stdexcept>

#include "common/byte_reader.h"
#include "common/errors.h"
#include "interface/line_mapper.h"

namespace line_mapper {
namespace {

// `size` counts the NUL: "a.cl" is stored with size 5 and returned with 4 characters. Size 0 is
// refused first, since back() needs a non-empty string.
std::string sizedString(common::ByteReader& in, uint32_t size) {
    if (size == 0) throw common::InputError("Line-mapping table holds a string of size 0.");
    std::string text = in.bytes(size);
    if (text.back() != '\0') throw common::InputError("Line-mapping table holds a string without its NUL.");
    text.pop_back();
    return text;
}

}  // namespace

DecodedTable decodeTable(const unsigned char* data, std::size_t size) {
    common::ByteReader in(data, size, "Line-mapping table is truncated.");
    if (in.u32() != tableMagic) throw common::InputError("Line-mapping table has a wrong magic.");
    uint32_t fileCount = in.u32();
    uint32_t kernelCount = in.u32();
    DecodedTable table;
    // The smallest file entry has 10 bytes: two 4-byte sizes and two lone NULs.
    in.requireItems(fileCount, 10);
    for (uint32_t i = 0; i < fileCount; ++i) {
        uint32_t nameSize = in.u32();
        uint32_t dirSize = in.u32();
        // Read in a statement of its own, so that the name is taken before the directory.
        std::string name = sizedString(in, nameSize);
        table.files.emplace_back(std::move(name), sizedString(in, dirSize));
    }
    // At least 9 bytes each: two 4-byte fields and the name's NUL.
    in.requireItems(kernelCount, 9);
    for (uint32_t i = 0; i < kernelCount; ++i) {
        uint32_t nameSize = in.u32();
        uint32_t count = in.u32();
        DecodedKernel kernel{sizedString(in, nameSize), {}};
        // A record is four uint32, 16 bytes; the count is checked before resize allocates by it.
        in.requireItems(count, 16);
        kernel.records.resize(count);
        for (common::LineMapping& r : kernel.records) {
            r.line = in.u32();
            r.column = in.u32();
            r.offset = in.u32();
            r.fileIndex = in.u32();
        }
        table.kernels.push_back(std::move(kernel));
    }
    if (!in.atEnd()) throw common::InputError("Line-mapping table has bytes after its last kernel.");
    return table;
}

}  // namespace line_mapper
