// .debug_loc, and the expression blocks of locations valid everywhere.
//
//   LocationListWriter locations;
//   std::optional<OutputValue> value = locations.add(DW_AT_location, list, unit.operations, unitAddressSize, unit.bytes);
//   ...                                  // every DIE of every unit
//   locations.writeTo(sink);             // keep `locations` until the file is written
//
// A location valid everywhere becomes an expression block; any other list is
// laid out in .debug_loc, leaving out entries over no addresses (a list left
// with none is not written):
//
//   per entry:  begin (A bytes) | end (A bytes) | length (2 bytes) | expression
//   list end:   2A zero bytes
//
// A is the address size of the unit the list belongs to; all values
// little-endian. No base-address-selection entry is ever written. An entry
// whose operations name a DIE by its offset in the input (a typed
// operation's base type, an implicit pointer's target, ...) is left out:
// the output lays its DIEs out anew, and the offset would name another DIE
// or none.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_output/chunked_section.h"
#include "dwarf_output/output_dies.h"
#include "dwarf_output/section_sink.h"

namespace dwarf_output {

class LocationListWriter {
public:
    // The value of a DW_AT_location or DW_AT_segment of a unit with
    // `addressSize` (4 or 8) byte addresses, whose operations lie in
    // `operations` and their blocks in `bytes`: a
    // block, or the offset of its list; none when nothing of it is left to
    // write. Throws common::InputError for an operation that cannot be
    // written, or a list beyond 32-bit offsets.
    std::optional<OutputValue> add(uint16_t code, const dwarf_info::LocationList& entries,
                                   const dwarf_info::OperationStore& operations, unsigned addressSize,
                                   const dwarf_info::UnitBytes& bytes);

    // `ops`, laid out one after the other.
    static std::vector<unsigned char> expression(dwarf_info::LocationOps ops, unsigned addressSize,
                                                 const dwarf_info::UnitBytes& bytes);

    // .debug_loc as laid out so far, in one piece.
    std::vector<unsigned char> bytes() const { return bytes_.joined(); }

    // Hands .debug_loc over, when it holds any list.
    void writeTo(SectionSink& sink) const;

private:
    // In chunks, so that a section of megabytes is not held twice while it
    // grows.
    ChunkedSection bytes_{1024 * 1024};
    std::vector<unsigned char> list_;  // the list being laid out
    // Expression blocks, alive until the file is written.
    std::deque<std::vector<unsigned char>> blocks_;
};

}  // namespace dwarf_output
