// Reads a finalizer debug-info file (format versions 1 to 3).
//
//   FunctionRecordList records;
//   readFinalizerDebugInfo(path, records, 31);   // throws on any failure
#pragma once

#include <cstdint>
#include <string>

#include "finalizer/function_record.h"

namespace finalizer_debug_info {

constexpr uint32_t finalizerMagicV1 = 0xdeadd00e;
constexpr uint32_t finalizerMagicV2 = 0xdeadd00f;
constexpr uint32_t finalizerMagicV3 = 0xdeadd010;

// Appends one record per function block, in file order. Throws
// common::EnvironmentError "Failed to open finalizer debug info file." (or
// one that cannot be read), and common::InputError "Incorrect magic number"
// or for a file that ends early.
void readFinalizerDebugInfo(const std::string& path, FunctionRecordList& records, uint32_t registerMapVersion);

// The same on bytes already in memory.
void parseFinalizerDebugInfo(const unsigned char* data, std::size_t size, FunctionRecordList& records,
                             uint32_t registerMapVersion);

}  // namespace finalizer_debug_info
