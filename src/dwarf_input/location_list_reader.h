// Turns the location description of a location-valued attribute into model
// entries, for every DWARF version. A single expression, a list in
// .debug_loc and a DWARF 5 list in .debug_loclists come out alike: one
// entry per description. A single expression holds everywhere (lowPc =
// highPc = 0); a description of a list keeps the front-end code it holds
// over, [lowPc, highPc), as positions in the function that encloses the DIE
// (address - the function's low_pc, the positions of the finalizer's
// register map), until the location rewrite gives it native addresses.
// libdwarf gives only the attribute's value; the expressions and lists are
// decoded from the sections' bytes (location_list_decoder.h).
//
//   LocationInput input(elf);   // once per read
//   Attribute attribute;        // DW_AT_location of `die`, its value read
//   if (std::optional<uint64_t> offset =
//           readLocationList(input, debug, root, die, handle, attribute.locationList()))
//       attribute.unsignedValue = *offset;  // a DWARF 5 list
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include <libdwarf.h>
#include <libelf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/location_list_decoder.h"

namespace dwarf_info {

// The sections locations are decoded from, taken from the input's libelf
// handle relocated as libdwarf reads them, and the facts of the unit being
// read, looked up once per unit.
class LocationInput {
public:
    explicit LocationInput(Elf* elf);
    LocationInput(const LocationInput&) = delete;
    LocationInput& operator=(const LocationInput&) = delete;

    const LocationSections& sections() const { return sections_; }
    LocationScratch& scratch() { return scratch_; }
    // The facts of the unit whose root DIE is `root` (libdwarf keeps root
    // DIEs for the life of the read, so a root's handle names one unit).
    const LocationUnit& unit(Dwarf_Debug debug, Dwarf_Die root, const CompilationUnit& unit);

private:
    std::vector<unsigned char> relocated_[3];
    LocationSections sections_;
    Dwarf_Die root_ = nullptr;
    LocationUnit unit_;
    LocationScratch scratch_;
};

// A unit's facts: its header's sizes and version, and from its root the
// DW_AT_low_pc, DW_AT_addr_base and DW_AT_loclists_base (0 for each
// absent). Throws BadDwarf "Unhandled error." when libdwarf cannot read one.
LocationUnit readLocationUnit(Dwarf_Debug debug, Dwarf_Die root, uint16_t version, unsigned addressSize,
                              unsigned offsetSize);

// What the location attribute `handle` of a unit of `version` names, as
// libdwarf's attribute calls give it: its expression (a block form or
// DW_FORM_exprloc), its list's offset (DW_FORM_sec_offset, and DW_FORM_data4
// or DW_FORM_data8 before DWARF 4) or its list's index (DW_FORM_loclistx).
// A block libdwarf hands out is kept for as long as this lives. Throws
// BadDwarf "Unhandled error.: ..." for another form.
class AttributeLocation {
public:
    AttributeLocation(Dwarf_Debug debug, Dwarf_Attribute handle, uint16_t version);
    const LocationSource& source() const { return source_; }

private:
    LocationSource source_;
    std::optional<DwarfAllocation> block_;
};

// Replaces `target` with the descriptions of `handle`, a location of
// `die`, an attribute of the unit whose root is `root`. A list of DWARF 2
// to 4 gives an entry for each of its entries but the end of the list (a
// base address selection gives one without operations over no code, lowPc
// = highPc = all ones); a DWARF 5 list gives one for each entry that holds
// a description, its base address and end entries give none, and its
// default location comes first, valid everywhere. A description over no
// code (its end not above its start, or all of it before the function's
// low_pc, or its .debug_addr missing) gives none. Outside a function with a
// low_pc the bounds stay front-end addresses. DWARF 5 operations are given
// as their DWARF 2 to 4 counterparts: DW_OP_addrx as DW_OP_addr with the
// address it names, DW_OP_constx as DW_OP_constu with the value,
// DW_OP_entry_value as DW_OP_GNU_entry_value.
// Returns the list's offset in .debug_loclists for a DWARF 5 list, nothing
// otherwise. Throws BadDwarf "Unhandled error." (with why after it) when the
// attribute cannot be read as a location.
std::optional<uint64_t> readLocationList(LocationInput& input, Dwarf_Debug debug, Dwarf_Die root, const Die& die,
                                         Dwarf_Attribute handle, LocationList& target);

}  // namespace dwarf_info
