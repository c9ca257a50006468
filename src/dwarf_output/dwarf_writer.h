// Emits the rewritten model as new DWARF into the output ELF.
//
//   DwarfWriter writer(reader, output, records);
//   writer.writeDebugInfo();     // DIEs, attributes, lines, locations, frames
//   output.finish();             // the file's sections point into the writer
//
// writeDebugInfo spends the reader's model: each DIE's attributes and the
// line rows are released as soon as they are written, so that the model
// and its output are not held side by side.
//
// Every section is laid out by hand: the DIEs, gathered as OutputDies, and
// their abbreviations (unit_encoder.h), the line programs
// (line_program_encoder.h), the location operations (operation_encoding.h),
// the lists, the address index and the call frames. The writer owns all the
// bytes, so it must outlive output.finish().
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/native_code_ranges.h"
#include "dwarf_output/output_dies.h"
#include "dwarf_output/output_elf.h"
#include "finalizer/function_record.h"

namespace dwarf_output {

class DwarfWriter {
public:
    dwarf_info::DwarfReader* reader;
    OutputElf* output;
    const finalizer_debug_info::FunctionRecordList* functions;
    std::vector<unsigned char> locBytes;  // .debug_loc, laid out by hand

    DwarfWriter(dwarf_info::DwarfReader& reader, OutputElf& output,
                const finalizer_debug_info::FunctionRecordList& functions);
    DwarfWriter(const DwarfWriter&) = delete;
    DwarfWriter& operator=(const DwarfWriter&) = delete;

    void writeDebugInfo();

    bool is64Bit() const;
    // Gathers the values of every DIE of the tree below `root`, which
    // OutputDies numbered already; each DIE's attributes are released once
    // its values are gathered, so the model is spent afterwards.
    void gatherValues(dwarf_info::Die& root);
    // Lays out every unit's DIEs and attaches all section bytes but the
    // call frames; the DIEs of unit k are `unitDies[k]`.
    void writeSections();

    struct DieRange {
        uint32_t first = 0;
        uint32_t end = 0;
    };
    OutputDies dies;
    std::vector<DieRange> unitDies;
    // Byte offset of each unit's header in the merged .debug_info.
    const std::vector<uint64_t>& unitInfoOffsets() const { return unitInfoOffsets_; }

    // Line program of the root of unit `unit` (line_program.cpp); a root
    // without rows leaves the unit none, and no DW_AT_stmt_list.
    void emitLineProgram(const dwarf_info::Die& die, std::size_t unit);
    // Locations (location_writer.cpp): the value of a DW_AT_location or
    // DW_AT_segment, none when nothing of it is left to write.
    std::optional<OutputValue> emitLocation(uint16_t code, const dwarf_info::LocationList& entries);
    std::vector<unsigned char> buildExpression(const dwarf_info::LocationListEntry& entry);
    void appendExpression(const dwarf_info::LocationListEntry& entry, std::vector<unsigned char>& out);
    void writeLocSection();
    // .debug_frame (frame_section.cpp): lays the section out, ties each
    // subprogram with frames to its FDE (DW_AT_MIPS_fde), and adds the
    // section, empty when no function has frames. Runs once every DIE's
    // values are gathered and before the units are laid out.
    void writeFrameSection();
    // Sections whose bytes the writer lays out itself (own_sections.cpp):
    // fills the input's section of that name, or adds one; an empty one
    // only when `addWhenEmpty`.
    void writeOwnSection(const char* name, std::size_t nameSizeWithNul, const std::vector<unsigned char>& bytes,
                         bool addWhenEmpty = false);
    void writeAddressRangesSection();
    // Range lists (range_writer.cpp): native address pairs of one DIE; the
    // DW_AT_ranges value, none for no pairs.
    std::optional<OutputValue> emitRanges(const std::vector<dwarf_info::RangeEntry>& ranges);
    void writeRangesSection();

private:
    void addAttribute(dwarf_info::Attribute& attribute);
    void addValue(const OutputValue& value);
    void addValue(uint16_t code, uint16_t form, uint64_t value, const unsigned char* bytes = nullptr,
                  uint64_t length = 0);
    // Appends a name to the section-name string table; returns its offset.
    uint64_t appendSectionName(const char* name, std::size_t sizeWithNul);

    std::vector<uint64_t> unitInfoOffsets_;
    // Each unit's .debug_line bytes; none for a unit without rows.
    std::vector<std::vector<unsigned char>> lineBytes_;
    // Expression blocks of locations valid everywhere and the strings of
    // the released attributes, alive until the file is written.
    std::deque<std::vector<unsigned char>> expressionBlocks_;
    std::deque<std::string> strings_;
    // The native code of each unit's subprograms, in address order, taken
    // before their attributes are released.
    std::vector<std::vector<NativeRange>> unitRanges_;
    // Sections laid out by hand, alive until the file is written.
    std::vector<unsigned char> addressRangesBytes_;  // .debug_aranges
    std::vector<unsigned char> rangesBytes_;         // .debug_ranges
    std::vector<unsigned char> frameBytes_;          // .debug_frame
    // Each unit's .debug_info and .debug_abbrev bytes.
    std::vector<std::vector<unsigned char>> unitBytes_;
};

}  // namespace dwarf_output
