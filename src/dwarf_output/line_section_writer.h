// .debug_line: each unit's line program, in unit order.
//
//   LineSectionWriter lines;
//   lines.addUnit(root.lineTable.get(), subprogramRanges(unit), unitAddressSize);  // unit 0, 1, ...
//   std::optional<uint64_t> at = lines.offset(0);   // the root's DW_AT_stmt_list
//   lines.writeTo(sink);                            // keep `lines` until the file is written
//
// A program is laid out by LineProgramEncoder (line_program_encoder.h);
// rows come in input order with native addresses. A sequence whose
// addresses still rise is written as it came; one that the finalizer's
// layout made run backwards (functions placed in another order than the
// front end's) is split into one sequence per function, each in address
// order and ended at the function's native end, since DWARF readers take a
// sequence's addresses to rise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_output/native_code_ranges.h"
#include "dwarf_output/section_sink.h"

namespace dwarf_output {

class LineSectionWriter {
public:
    // Lays out the next unit's program from `table` (null or without rows:
    // the unit has none); `functions` is the native code of the unit's
    // subprograms by address, `addressSize` (4 or 8) the unit's.
    void addUnit(const dwarf_info::LineTable* table, const std::vector<NativeRange>& functions,
                 unsigned addressSize);

    // Where unit `unit`'s program starts in .debug_line; none when it has none.
    std::optional<uint64_t> offset(std::size_t unit) const;

    // Hands each program over as a block of the input's .debug_line; none
    // without such a section.
    void writeTo(SectionSink& sink) const;

private:
    std::vector<std::vector<unsigned char>> programs_;  // by unit; empty for none
    std::vector<uint64_t> offsets_;                     // by unit
    uint64_t size_ = 0;
};

}  // namespace dwarf_output
