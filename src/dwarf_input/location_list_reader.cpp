#include "dwarf_input/location_list_reader.h"

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/dwarf_reader.h"
#include "dwarf_input/input_handles.h"

namespace dwarf_info {

void readLocationList(DwarfReader& reader, Dwarf_Attribute attribute, LocationList& target) {
    Dwarf_Locdesc** descriptions = nullptr;
    Dwarf_Signed count = 0;
    Dwarf_Error error = nullptr;
    const int result = dwarf_loclist_n(attribute, &descriptions, &count, &error);
    requireOk(result, error, messages::unhandled);
    DwarfAllocation array(reader.debug, descriptions, DW_DLA_LIST);

    // libdwarf's own bounds (ld_lopc, ld_hipc, the section offset) are not
    // kept: positions come from the finalizer's register map later.
    LocationList entries(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        Dwarf_Locdesc* description = descriptions[i];
        DwarfAllocation descriptionOwner(reader.debug, description, DW_DLA_LOCDESC);
        DwarfAllocation operations(reader.debug, description->ld_s, DW_DLA_LOC_BLOCK);
        std::vector<LocationOp>& ops = entries[i].ops;
        ops.reserve(description->ld_cents);
        for (Dwarf_Half j = 0; j < description->ld_cents; ++j) {
            const Dwarf_Loc& op = description->ld_s[j];
            ops.push_back(LocationOp{op.lr_atom, op.lr_number, op.lr_number2, 0});
        }
    }
    target = std::move(entries);
}

}  // namespace dwarf_info
