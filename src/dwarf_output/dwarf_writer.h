// Emits the rewritten model as new DWARF into the output ELF.
//
//   DwarfWriter writer(reader.units, records, output);
//   writer.gather();             // lines, DIEs, attributes, locations
//   reader.units.clear();        // the model may go now
//   writer.layOut();             // frames, units
//   records.clear();             // and the records
//   output.copyInput();
//   writer.write();              // every section's bytes into the output
//   output.finish();             // the file's sections point into the writer
//
// (writeDebugInfo takes the three steps, for an output copied before.)
// gather spends the model: the line rows and each DIE are released as soon
// as they are written, so that the model and its output are not held side
// by side, and the writer takes each unit's blocks. Once gathered, the
// writer holds all it writes but for the records its frames are made of.
//
// The writer only orders the section writers, each of which lays out and
// owns its section's bytes: the DIEs, gathered as OutputDies
// (value_gatherer.h) and encoded with their abbreviations (unit_encoder.h),
// the line programs (line_section_writer.h), the location lists
// (location_list_writer.h), the range lists (range_list_writer.h), the
// strings (string_section_writer.h), the address index (address_ranges_table.h) and the call frames
// (call_frame_generator.h); all of them reach the file through one
// SectionSink. Each unit's addresses take that unit's own address size in
// every section but .debug_frame, whose entries carry none and take the
// file's. The writer owns all the bytes, so it must outlive output.finish().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_output/address_ranges_table.h"
#include "dwarf_output/call_frame_generator.h"
#include "dwarf_output/line_section_writer.h"
#include "dwarf_output/location_list_writer.h"
#include "dwarf_output/native_code_ranges.h"
#include "dwarf_output/output_dies.h"
#include "dwarf_output/output_elf.h"
#include "dwarf_output/range_list_writer.h"
#include "dwarf_output/section_sink.h"
#include "dwarf_output/string_section_writer.h"
#include "dwarf_output/value_gatherer.h"
#include "finalizer/function_record.h"

namespace dwarf_output {

class DwarfWriter {
public:
    using UnitList = std::vector<std::unique_ptr<dwarf_info::CompilationUnit>>;

    // All three are borrowed: the model until gather ends, the records
    // until layOut does, the output until output.finish().
    DwarfWriter(UnitList& units, const finalizer_debug_info::FunctionRecordList& functions, OutputElf& output);
    DwarfWriter(const DwarfWriter&) = delete;
    DwarfWriter& operator=(const DwarfWriter&) = delete;

    // Writes each unit's line program, numbers every unit's DIEs, takes
    // which subprograms have frames and gathers the values, spending the
    // model; the output is not touched. Throws common::InputError when the
    // model holds what the output cannot.
    void gather();
    // Lays out .debug_frame from the records, then encodes each unit's DIEs
    // and abbreviations from the gathered values; throws common::InputError
    // as gather does.
    void layOut();
    // Hands every section to the output, which has its input copied by now;
    // throws common::EnvironmentError when libelf cannot take a section's
    // bytes.
    void write();
    void writeDebugInfo() {
        gather();
        layOut();
        write();
    }

private:
    struct DieRange {
        uint32_t first = 0;
        uint32_t end = 0;
        unsigned addressSize = 4;  // the unit's, as the output writes it
    };

    // Lays out .debug_frame, and ties each subprogram with frames to its FDE
    // (DW_AT_MIPS_fde), before the units are encoded.
    void layOutFrames();

    UnitList* units_;
    const finalizer_debug_info::FunctionRecordList* functions_;
    OutputElf* output_;
    // The subprograms with frames, from gather until the frames are laid out.
    std::optional<cfi::Generator> frames_;
    SectionSink sink_;

    OutputDies dies_;
    std::vector<DieRange> unitDies_;  // the DIEs of unit k
    // The native code of each unit's subprograms, in address order, taken
    // before their attributes are released.
    std::vector<std::vector<NativeRange>> unitRanges_;

    LineSectionWriter lines_;
    LocationListWriter locations_;
    RangeListWriter ranges_;
    StringSectionWriter strings_;
    ValueGatherer values_{dies_, locations_, ranges_, strings_};
    // The units' blocks, which the values point into, taken from the model.
    std::vector<dwarf_info::UnitBytes> blocks_;
    std::vector<unsigned char> frameBytes_;  // .debug_frame
    // Each unit's .debug_abbrev and .debug_info bytes, in turn, alive until
    // the file is written.
    std::vector<std::vector<unsigned char>> unitBytes_;
    AddressRangesTable addressRanges_;
};

}  // namespace dwarf_output
