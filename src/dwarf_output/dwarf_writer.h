// Emits the rewritten model as new DWARF into the output ELF through the
// libdwarf producer.
//
//   DwarfWriter writer(reader, output, records);
//   writer.writeDebugInfo();     // DIEs, attributes, lines, locations, frames
//   output.finish();             // the file holds pointers into the producers
//   writer.finishProducer();     // only now may the producers go
//
// Every unit gets a producer instance of its own (unit_sections.h says how
// their bytes meet). The instances are ended exactly once: by
// finishProducer, or by the destructor when emission or a later step failed.
#pragma once

#include <cstdint>
#include <vector>

#include <libdwarf.h>

#include "dwarf_input/dwarf_reader.h"
#include "dwarf_output/output_dies.h"
#include "dwarf_output/output_elf.h"
#include "dwarf_output/producer_extensions.h"
#include "dwarf_output/producer_handle.h"
#include "finalizer/function_record.h"

namespace dwarf_output {

class DwarfWriter {
public:
    dwarf_info::DwarfReader* reader;
    Dwarf_P_Debug producer = nullptr;  // the instance of the unit being written
    OutputElf* output;
    const finalizer_debug_info::FunctionRecordList* functions;
    std::vector<unsigned char> locBytes;  // .debug_loc, laid out by hand

    DwarfWriter(dwarf_info::DwarfReader& reader, OutputElf& output,
                const finalizer_debug_info::FunctionRecordList& functions);
    ~DwarfWriter();
    DwarfWriter(const DwarfWriter&) = delete;
    DwarfWriter& operator=(const DwarfWriter&) = delete;

    void writeDebugInfo();
    void finishProducer();

    bool is64Bit() const;
    void initProducer();
    static int sectionCallback(const char* name, int size, Dwarf_Unsigned type, Dwarf_Unsigned flags,
                               Dwarf_Unsigned link, Dwarf_Unsigned info, Dwarf_Unsigned* nameIndex,
                               void* userData, int* error);
    Dwarf_P_Die createDie(const dwarf_info::Die& die);
    void addAttributes(const dwarf_info::Die& die);
    // The producer DIE made for `die`, null before createDie reached it.
    Dwarf_P_Die outputDie(const dwarf_info::Die& die) const { return outputDies_.find(die); }
    void writeSections();
    // Byte offset of each unit's header in the merged .debug_info.
    const std::vector<uint64_t>& unitInfoOffsets() const { return unitInfoOffsets_; }

    // Line program of a unit root (line_program.cpp).
    void emitLineProgram(const dwarf_info::Die& die);
    // Locations (location_writer.cpp).
    void emitLocation(uint16_t code, const dwarf_info::LocationList& entries, Dwarf_P_Die die);
    std::vector<unsigned char> buildExpression(const dwarf_info::LocationListEntry& entry);
    void writeLocSection();
    // .debug_frame (frame_section.cpp): lays the section out, ties each
    // subprogram with frames to its FDE (DW_AT_MIPS_fde), and adds the
    // section, empty when no function has frames. Runs after every DIE was
    // made and before the producers lay out their bytes.
    void writeFrameSection();
    // Sections whose bytes the writer lays out itself (own_sections.cpp):
    // fills the input's section of that name, or adds one; an empty one
    // only when `addWhenEmpty`.
    void writeOwnSection(const char* name, std::size_t nameSizeWithNul, const std::vector<unsigned char>& bytes,
                         bool addWhenEmpty = false);
    void writeAddressRangesSection();
    // Range lists (range_writer.cpp): native address pairs of one DIE.
    void emitRanges(const std::vector<dwarf_info::RangeEntry>& ranges, Dwarf_P_Die die);
    void writeRangesSection();

private:
    void addAttribute(const dwarf_info::Die& die, const dwarf_info::Attribute& attribute);
    // Appends a name to the section-name string table; returns its offset.
    uint64_t appendSectionName(const char* name, std::size_t sizeWithNul);

    OutputDieMap outputDies_;
    std::vector<uint64_t> unitInfoOffsets_;
    // Sections laid out by hand, alive until the file is written.
    std::vector<unsigned char> addressRangesBytes_;  // .debug_aranges
    std::vector<unsigned char> rangesBytes_;         // .debug_ranges
    std::vector<unsigned char> frameBytes_;          // .debug_frame
    // The .debug_loc, .debug_ranges and .debug_frame offsets that
    // section-offset attributes reserved, written into the units' bytes once
    // the producers laid them out.
    SectionOffsets sectionOffsets_;
    // Owned copies of each unit's .debug_info and .debug_abbrev, with the
    // section offsets filled in and moved to where their bytes land.
    std::vector<std::vector<unsigned char>> unitBytes_;
    // Last member: ended before the bytes they point into. One per unit.
    std::vector<ProducerHandle> producers_;
};

}  // namespace dwarf_output
