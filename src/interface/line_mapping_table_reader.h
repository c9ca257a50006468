// Decodes a LineMappingTable as a host would; used by the tool and the tests.
#pragma once

#include <string>
#include <vector>

#include "common/line_mapping.h"

namespace line_mapper {

struct DecodedKernel {
    std::string name;
    common::LineMappingList records;
};

struct DecodedTable {
    common::FileTable files;
    std::vector<DecodedKernel> kernels;
};

// Throws common::InputError on a wrong magic, a table that ends early, a
// string without its NUL or bytes after the last kernel record: it accepts
// exactly the tables that ocl_line_mapper_table.h accepts.
DecodedTable decodeTable(const unsigned char* data, std::size_t size);

}  // namespace line_mapper
