#include "dwarf_input/location_list_reader.h"

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/list_handles.h"

namespace dwarf_info {

namespace {

// The entries of a DWARF 5 list that only steer the reading of the others.
bool holdsNoDescription(Dwarf_Small entryKind) {
    return entryKind == DW_LLE_end_of_list || entryKind == DW_LLE_base_addressx ||
           entryKind == DW_LLE_base_address;
}

// An operation as the model keeps it. libdwarf's operands are the decoded
// ones (offsets sign-extended, block operands as length and bytes); those
// of the operations DWARF 5 added for indexed values are the raw indexes,
// which are resolved here through .debug_addr.
LocationOp modelOperation(const Die& die, Dwarf_Small atom, Dwarf_Unsigned operand1, Dwarf_Unsigned operand2,
                          Dwarf_Unsigned rawOperand1) {
    Dwarf_Error error = nullptr;
    switch (atom) {
    case DW_OP_addrx:
    case DW_OP_constx: {
        Dwarf_Addr value = 0;
        requireOk(dwarf_debug_addr_index_to_addr(die.handle, rawOperand1, &value, &error), error,
                  messages::unhandled);
        return LocationOp{static_cast<uint8_t>(atom == DW_OP_addrx ? DW_OP_addr : DW_OP_constu), value, 0, 0};
    }
    case DW_OP_entry_value:
        return LocationOp{DW_OP_GNU_entry_value, operand1, operand2, 0};
    default:
        return LocationOp{atom, operand1, operand2, 0};
    }
}

}  // namespace

std::optional<uint64_t> readLocationList(const Die& die, Dwarf_Attribute attribute, LocationList& target) {
    Dwarf_Loc_Head_c opened = nullptr;
    Dwarf_Unsigned count = 0;
    Dwarf_Error error = nullptr;
    requireOk(dwarf_get_loclist_c(attribute, &opened, &count, &error), error, messages::unhandled);
    const LocationHead head(opened);
    Dwarf_Small listKind = DW_LKIND_unknown;
    std::optional<uint64_t> listOffset;

    // libdwarf's own bounds (the entry's addresses and offsets) are not
    // kept: positions come from the finalizer's register map later.
    LocationList entries;
    entries.reserve(count);
    for (Dwarf_Unsigned i = 0; i < count; ++i) {
        Dwarf_Small entryKind = 0;
        Dwarf_Unsigned rawLow = 0;
        Dwarf_Unsigned rawHigh = 0;
        Dwarf_Bool addressesUnavailable = false;
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        Dwarf_Unsigned operationCount = 0;
        Dwarf_Locdesc_c description = nullptr;
        Dwarf_Unsigned expressionOffset = 0;
        Dwarf_Unsigned entryOffset = 0;
        requireOk(dwarf_get_locdesc_entry_d(head.get(), i, &entryKind, &rawLow, &rawHigh, &addressesUnavailable,
                                            &low, &high, &operationCount, &description, &listKind,
                                            &expressionOffset, &entryOffset, &error),
                  error, messages::unhandled);
        if (listKind == DW_LKIND_loclists) {
            // For a DWARF 5 list libdwarf gives the list's own offset.
            listOffset = entryOffset;
            if (holdsNoDescription(entryKind)) continue;
        }
        std::vector<LocationOp>& ops = entries.emplace_back().ops;
        ops.reserve(operationCount);
        for (Dwarf_Unsigned j = 0; j < operationCount; ++j) {
            Dwarf_Small atom = 0;
            Dwarf_Unsigned operands[3] = {};
            Dwarf_Unsigned rawOperands[3] = {};
            Dwarf_Unsigned branchOffset = 0;
            requireOk(dwarf_get_location_op_value_d(description, j, &atom, &operands[0], &operands[1], &operands[2],
                                                    &rawOperands[0], &rawOperands[1], &rawOperands[2],
                                                    &branchOffset, &error),
                      error, messages::unhandled);
            ops.push_back(modelOperation(die, atom, operands[0], operands[1], rawOperands[0]));
        }
    }
    target = std::move(entries);
    return listOffset;
}

}  // namespace dwarf_info
