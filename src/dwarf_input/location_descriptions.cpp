/*
 * Opens a location attribute's list head, hands each entry's description to a callback, and reads
 * a description's operations for a second callback. The descriptions belong to the head, so
 * forEachLocationOperation has to be called while the first callback runs.
 */
#include "dwarf_input/location_descriptions.h"

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/list_handles.h"

namespace dwarf_info {

bool forEachLocationDescription(Dwarf_Attribute attribute, const char* failureText,
                                const std::function<bool(Dwarf_Locdesc_c, Dwarf_Unsigned)>& visit) {
    Dwarf_Error error = nullptr;
    Dwarf_Loc_Head_c opened = nullptr;
    Dwarf_Unsigned entryCount = 0;
    const int result = dwarf_get_loclist_c(attribute, &opened, &entryCount, &error);
    // A list of 0 entries is a different case: it returns true without a single visit. A walk that
    // `visit` stops early returns true as well.
    if (result == DW_DLV_NO_ENTRY) return false;
    requireOk(result, error, failureText);
    // Owned before the first entry is read, so the head is freed when requireOk or `visit` throws.
    const LocationHead head(opened);
    for (Dwarf_Unsigned entry = 0; entry < entryCount; ++entry) {
        Dwarf_Small kind = 0;
        Dwarf_Addr low = 0;
        Dwarf_Addr high = 0;
        Dwarf_Unsigned operationCount = 0;
        Dwarf_Locdesc_c description = nullptr;
        Dwarf_Small source = 0;
        Dwarf_Unsigned expressionOffset = 0;
        Dwarf_Unsigned descriptionOffset = 0;
        requireOk(dwarf_get_locdesc_entry_c(head.get(), entry, &kind, &low, &high, &operationCount, &description,
                                            &source, &expressionOffset, &descriptionOffset, &error),
                  error, failureText);
        if (!visit(description, operationCount)) break;
    }
    return true;
}

void forEachLocationOperation(Dwarf_Locdesc_c description, Dwarf_Unsigned operationCount, const char* failureText,
                              const std::function<void(Dwarf_Small, Dwarf_Unsigned)>& visit) {
    Dwarf_Error error = nullptr;
    for (Dwarf_Unsigned i = 0; i < operationCount; ++i) {
        Dwarf_Small atom = 0;
        Dwarf_Unsigned operand1 = 0;
        Dwarf_Unsigned operand2 = 0;
        Dwarf_Unsigned operand3 = 0;
        Dwarf_Unsigned branchOffset = 0;
        requireOk(dwarf_get_location_op_value_c(description, i, &atom, &operand1, &operand2, &operand3,
                                                &branchOffset, &error),
                  error, failureText);
        // The second and third operands are fetched because libdwarf's call returns them, but they
        // are dropped here.
        visit(atom, operand1);
    }
}

}  // namespace dwarf_info
