// The part of a line row that the rewrite changes or keeps apart, for
// comparing whole line tables in tests.
#pragma once

#include <cstdint>
#include <ios>
#include <ostream>
#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace test_support {

struct Row {
    uint64_t line;
    uint64_t column;
    uint64_t address;
    bool endSequence;
    bool operator==(const Row& o) const {
        return line == o.line && column == o.column && address == o.address && endSequence == o.endSequence;
    }
};

inline std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << "{" << row.line << ", " << row.column << ", 0x" << std::hex << row.address << std::dec
               << (row.endSequence ? ", end}" : "}");
}

inline std::vector<Row> rowsOf(const dwarf_info::LineTable& table) {
    std::vector<Row> rows;
    for (const dwarf_info::LineRow& row : table.rows) {
        rows.push_back({row.line, row.column, row.address, row.endSequence != 0});
    }
    return rows;
}

}  // namespace test_support
