#include "dwarf_output/line_section_writer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "dwarf_input/source_files.h"
#include "dwarf_output/line_program_encoder.h"

namespace dwarf_output {
namespace {

using dwarf_info::LineRow;

constexpr char debugLineName[] = ".debug_line";

bool rises(const LineRow* first, const LineRow* last) {
    for (const LineRow* row = first; row + 1 < last; ++row) {
        if (row[1].address < row[0].address) return false;
    }
    return true;
}

void emitLineRows(LineProgramEncoder& program, const LineRow* first, const LineRow* last, uint64_t endAddress) {
    program.setAddress(first->address);
    for (const LineRow* row = first; row != last; ++row) {
        LineProgramEncoder::Row out;
        out.address = row->address;
        out.file = row->fileNumber;
        out.line = row->line;
        out.column = row->column;
        out.isStatement = row->beginStatement != 0;
        out.basicBlock = row->basicBlock != 0;
        out.discriminator = row->discriminator;
        program.addRow(out);
    }
    program.endSequence(endAddress);
}

void emitSplitSequence(LineProgramEncoder& program, const std::vector<NativeRange>& functions, const LineRow* first,
                       const LineRow* last, const LineRow* end) {
    // Rows grouped by the function that holds them, functions in address
    // order, rows in address order within one and equal addresses in input
    // order; rows outside every function come last. (Row pointers rise in
    // input order, so they break ties; stable_sort's scratch buffer may fail
    // to come without failing the sort, and out-of-memory must fail the merge.)
    std::vector<std::pair<std::size_t, const LineRow*>> keyed;
    keyed.reserve(static_cast<std::size_t>(last - first));
    for (const LineRow* row = first; row != last; ++row)
        keyed.emplace_back(rangeHolding(functions, row->address), row);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        if (a.second->address != b.second->address) return a.second->address < b.second->address;
        return a.second < b.second;
    });
    std::vector<LineRow> rows;
    for (std::size_t i = 0; i < keyed.size();) {
        const std::size_t function = keyed[i].first;
        rows.clear();
        for (; i < keyed.size() && keyed[i].first == function; ++i) rows.push_back(*keyed[i].second);
        uint64_t endAddress = rows.back().address;
        if (function < functions.size()) {
            endAddress = functions[function].high;
        } else if (end != nullptr && end->address > endAddress) {
            endAddress = end->address;
        }
        emitLineRows(program, rows.data(), rows.data() + rows.size(), endAddress);
    }
}

}  // namespace

void LineSectionWriter::addUnit(const dwarf_info::LineTable* table, const std::vector<NativeRange>& functions,
                                unsigned addressSize) {
    offsets_.push_back(size_);
    std::vector<unsigned char>& bytes = programs_.emplace_back();
    if (table == nullptr || table->rows.empty()) return;
    std::vector<std::string> directories;
    std::vector<dwarf_info::SourceFile> files;
    dwarf_info::splitFileNames(table->files, directories, files);

    LineProgramEncoder program(addressSize);
    for (const std::string& directory : directories) program.addDirectory(directory);
    for (const dwarf_info::SourceFile& file : files) program.addFile(file.name, file.directoryIndex + 1);

    const LineRow* row = table->rows.data();
    const LineRow* const rowsEnd = row + table->rows.size();
    while (row != rowsEnd) {
        const LineRow* first = row;
        while (row != rowsEnd && !row->endSequence) ++row;
        const LineRow* end = row != rowsEnd ? row : nullptr;  // the sequence's end row, when it has one
        if (end != nullptr) ++row;
        if (first == (end != nullptr ? end : rowsEnd)) {
            // An end row alone: a sequence of no rows, as it came.
            if (end != nullptr) {
                program.setAddress(end->address);
                program.endSequence(end->address);
            }
            continue;
        }
        const LineRow* last = end != nullptr ? end : rowsEnd;
        if (rises(first, last) && (end == nullptr || end->address >= (last - 1)->address)) {
            // Kept as the input had it.
            emitLineRows(program, first, last, end != nullptr ? end->address : (last - 1)->address);
        } else {
            emitSplitSequence(program, functions, first, last, end);
        }
    }
    bytes = program.finish();
    size_ += bytes.size();
}

std::optional<uint64_t> LineSectionWriter::offset(std::size_t unit) const {
    if (unit >= programs_.size() || programs_[unit].empty()) return std::nullopt;
    return offsets_[unit];
}

void LineSectionWriter::writeTo(SectionSink& sink) const {
    if (!sink.holds(debugLineName)) return;
    for (const std::vector<unsigned char>& program : programs_) {
        if (!program.empty()) sink.append(debugLineName, program);
    }
}

}  // namespace dwarf_output
