// Gathers what is written of each DIE's attributes as OutputValues, and
// releases the attributes as it goes.
//
//   ValueGatherer gatherer(dies, locations, ranges, strings);   // dies: every unit numbered
//   gatherer.gather(unit.root, unitAddressSize);                // each unit's tree
//
// Locations, range lists and strings are laid out by their writers as they
// come; a DIE's values are the run of dies.values its OutputDie names. A
// block a value points to belongs to the model or to the gatherer, so both
// must outlive the layout.
#pragma once

#include <deque>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_output/location_list_writer.h"
#include "dwarf_output/output_dies.h"
#include "dwarf_output/range_list_writer.h"
#include "dwarf_output/string_section_writer.h"

namespace dwarf_output {

class ValueGatherer {
public:
    ValueGatherer(OutputDies& dies, LocationListWriter& locations, RangeListWriter& ranges,
                  StringSectionWriter& strings)
        : dies_(dies), locations_(locations), ranges_(ranges), strings_(strings) {}
    ValueGatherer(const ValueGatherer&) = delete;
    ValueGatherer& operator=(const ValueGatherer&) = delete;

    // Gathers the values of every DIE of the tree below `root`, which
    // OutputDies numbered already, in a unit with `addressSize` (4 or 8)
    // byte addresses. Each DIE's attributes are released once its values
    // are gathered, so the tree is spent afterwards. Throws
    // common::InputError for a value the output cannot hold.
    void gather(dwarf_info::Die& root, unsigned addressSize);

private:
    void addAttribute(dwarf_info::Attribute& attribute, const dwarf_info::UnitBytes& bytes,
                      const dwarf_info::OperationStore& operations, unsigned addressSize);
    void addValue(const OutputValue& value);
    void addValue(uint16_t code, uint16_t form, uint64_t value, const unsigned char* bytes = nullptr,
                  uint64_t length = 0);

    OutputDies& dies_;
    LocationListWriter& locations_;
    RangeListWriter& ranges_;
    StringSectionWriter& strings_;
    // Member offsets written as blocks, alive until the file is written.
    std::deque<std::vector<unsigned char>> memberOffsets_;
};

}  // namespace dwarf_output
