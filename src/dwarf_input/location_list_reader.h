// Turns the location description of a location-valued attribute into model
// entries. A single expression and a list in .debug_loc come out alike: one
// entry per description, each with lowPc = highPc = 0 until the location
// rewrite gives it native addresses.
#pragma once

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

class DwarfReader;

// Replaces `target` with the descriptions of `attribute`. Throws BadDwarf
// "Unhandled error." when libdwarf cannot read the attribute as a location,
// which includes a DW_AT_data_member_location written as a plain constant.
void readLocationList(DwarfReader& reader, Dwarf_Attribute attribute, LocationList& target);

}  // namespace dwarf_info
