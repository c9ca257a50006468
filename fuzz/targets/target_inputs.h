// The input formats of the table and merge targets, for the targets and for
// the seed generator that writes inputs in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/line_mapping.h"

namespace fuzz_targets {

using KernelMappings = std::vector<std::pair<std::string, common::LineMappingList>>;

// Table input, all integers little-endian:
//   u8 F, F x (u8 length, file name, u8 length, directory)
//   u8 K, K x (u8 length, kernel name, u16 N, N x (u32 line, u32 column,
//             u32 offset, u32 fileIndex))
// Input that ends early ends the lists where it ends; a kernel name that
// comes again adds its records to the earlier ones.
common::ByteArray encodeTableInput(const common::FileTable& files, const KernelMappings& kernels);
void decodeTableInput(const uint8_t* data, std::size_t size, common::FileTable& files,
                      std::map<std::string, common::LineMappingList>& kernels);

// Merge input: u32 length of the ELF image, the image, then the finalizer
// file up to the end. A length past the end takes what is there.
common::ByteArray encodeMergeInput(const common::ByteArray& elfImage, const common::ByteArray& finalizerFile);
std::pair<common::ByteArray, common::ByteArray> decodeMergeInput(const uint8_t* data, std::size_t size);

}  // namespace fuzz_targets
