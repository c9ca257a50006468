/*
 * Converts between raw fuzz bytes and the arguments of the table and merge targets. The decoders
 * turn input of any length into something usable: a table input that breaks off keeps what was
 * read so far, and a merge length is clamped to the bytes present. The encoders write the same
 * layouts field by field, so a change to one side needs the same change on the other.
 */
#include "target_inputs.h"

#include <algorithm>

#include "common/byte_reader.h"
#include "common/byte_writer.h"

namespace fuzz_targets {
namespace {

using common::appendU16;
using common::appendU32;

// Strings longer than a length byte can say are cut.
void putString(common::ByteArray& out, const std::string& text) {
    // The length byte and the copied bytes use the same cut value; otherwise the decoder would
    // read the following fields out of step.
    const std::size_t length = std::min<std::size_t>(text.size(), 255);
    out.push_back(static_cast<unsigned char>(length));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
}

std::string readString(common::ByteReader& in) { return in.bytes(in.u8()); }

}  // namespace

common::ByteArray encodeTableInput(const common::FileTable& files, const KernelMappings& kernels) {
    common::ByteArray out;
    out.push_back(static_cast<unsigned char>(files.size()));
    for (const auto& [file, directory] : files) {
        putString(out, file);
        putString(out, directory);
    }
    out.push_back(static_cast<unsigned char>(kernels.size()));
    for (const auto& [name, records] : kernels) {
        putString(out, name);
        appendU16(out, static_cast<uint16_t>(records.size()));
        for (const common::LineMapping& record : records) {
            appendU32(out, record.line);
            appendU32(out, record.column);
            appendU32(out, record.offset);
            appendU32(out, record.fileIndex);
        }
    }
    return out;
}

void decodeTableInput(const uint8_t* data, std::size_t size, common::FileTable& files,
                      std::map<std::string, common::LineMappingList>& kernels) {
    common::ByteReader in(data, size);
    try {
        for (unsigned fileCount = in.u8(); fileCount > 0; --fileCount) {
            // Read in its own statement: function arguments have no fixed evaluation order, so two
            // reads inside emplace_back could swap name and directory.
            std::string name = readString(in);
            files.emplace_back(std::move(name), readString(in));
        }
        for (unsigned kernelCount = in.u8(); kernelCount > 0; --kernelCount) {
            // The entry exists before its count is read, so input ending right after the name
            // leaves a kernel without records.
            common::LineMappingList& records = kernels[readString(in)];
            for (unsigned count = in.u16(); count > 0; --count) {
                common::LineMapping record;
                record.line = in.u32();
                record.column = in.u32();
                record.offset = in.u32();
                record.fileIndex = in.u32();
                // Reached only once all four fields are read; a partial record is dropped.
                records.push_back(record);
            }
        }
    } catch (const common::ByteReader::Truncated&) {
        // The input ends the lists where it ends.
    }
}

common::ByteArray encodeMergeInput(const common::ByteArray& elfImage, const common::ByteArray& finalizerFile) {
    common::ByteArray out;
    appendU32(out, static_cast<uint32_t>(elfImage.size()));
    out.insert(out.end(), elfImage.begin(), elfImage.end());
    out.insert(out.end(), finalizerFile.begin(), finalizerFile.end());
    return out;
}

std::pair<common::ByteArray, common::ByteArray> decodeMergeInput(const uint8_t* data, std::size_t size) {
    const std::size_t prefix = std::min<std::size_t>(size, 4);
    std::size_t elfSize = 0;
    for (std::size_t i = 0; i < prefix; ++i) elfSize |= static_cast<std::size_t>(data[i]) << (8 * i);
    // Bytes 05 00 00 00 41 42 claim 5 but leave 2, so the image takes both and the finalizer file
    // is empty.
    elfSize = std::min(elfSize, size - prefix);
    const uint8_t* elf = data + prefix;
    return {common::ByteArray(elf, elf + elfSize), common::ByteArray(elf + elfSize, data + size)};
}

}  // namespace fuzz_targets
