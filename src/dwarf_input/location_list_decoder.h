// Decodes the location description an attribute names (one expression, a
// list in .debug_loc, a DWARF 5 list in .debug_loclists) into the model's
// entries, from the bytes of the sections, without libdwarf.
//
//   LocationSections sections{loc, loclists, addr};   // relocated bytes
//   LocationSource source = LocationSource::listAt(offset);
//   LocationScratch scratch;                          // reused list after list
//   std::optional<uint64_t> listOffset =
//       decodeLocationList(sections, unit, source, origin, unitBytes, scratch, entries);
//
// What the entries hold is described at readLocationList
// (location_list_reader.h). Every read is bounded by its section, the cost
// is linear in the bytes of the list, and nothing is reserved for a count
// read from the input. A list or expression that cannot be decoded throws
// BadDwarf "Unhandled error.: <why>".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/location_expression_decoder.h"
#include "dwarf_input/line_program_decoder.h"

namespace dwarf_info {

struct LocationSections {
    SectionSpan loc;       // .debug_loc
    SectionSpan loclists;  // .debug_loclists
    SectionSpan addr;      // .debug_addr
    // A section that is there but could not be taken as it is read
    // (compressed, or with a relocation of no known kind): its lists are
    // refused, its addresses are not found.
    bool locUnviewable = false;
    bool loclistsUnviewable = false;
    bool addrUnviewable = false;
};

// How an attribute names its location.
struct LocationSource {
    enum class Kind { expression, listOffset, listIndex };
    Kind kind = Kind::expression;
    const unsigned char* expression = nullptr;  // Kind::expression: its bytes
    uint64_t value = 0;  // its length, the list's offset in its section, or its DW_FORM_loclistx index

    static LocationSource expressionOf(const unsigned char* bytes, uint64_t length) {
        return {Kind::expression, bytes, length};
    }
    static LocationSource listAt(uint64_t offset) { return {Kind::listOffset, nullptr, offset}; }
    static LocationSource listIndexed(uint64_t index) { return {Kind::listIndex, nullptr, index}; }
};

// Where the positions of a description's bounds count from: the low_pc of
// the function enclosing the DIE; outside one the bounds stay addresses.
struct PositionOrigin {
    uint64_t low = 0;
    bool inFunction = false;
};

// Buffers a decoding reuses from one list to the next, so that each list
// is allocated once, at its size, and each entry's operations are copied
// once into the unit's store: the model keeps every list of the input.
struct LocationScratch {
    std::vector<LocationOp> ops;
    LocationList entries;
    LocationList defaults;
};

// Replaces `target` with the descriptions `source` names, their operations
// added to `operations` (their unit's store); lists of a unit
// before DWARF 5 lie in .debug_loc, those of DWARF 5 in .debug_loclists.
// Returns the list's offset in .debug_loclists for a DWARF 5 list.
std::optional<uint64_t> decodeLocationList(const LocationSections& sections, const LocationUnit& unit,
                                           const LocationSource& source, const PositionOrigin& origin,
                                           UnitBytes& bytes, OperationStore& operations, LocationScratch& scratch,
                                           LocationList& target);

}  // namespace dwarf_info
