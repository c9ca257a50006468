#include "dwarf_input/location_list_reader.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>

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
// ones (offsets sign-extended, block operands as length and the address of
// the bytes, which are copied into the unit); those of the operations DWARF 5
// added for indexed values are the raw indexes, which are resolved here
// through .debug_addr.
LocationOp modelOperation(const Die& die, Dwarf_Die dieHandle, Dwarf_Small atom, const Dwarf_Unsigned (&operands)[3],
                          Dwarf_Unsigned rawOperand1) {
    Dwarf_Error error = nullptr;
    // A block of `length` bytes at the address libdwarf gives, as an offset
    // into the unit's bytes; without bytes, an offset that names none, which
    // the writer refuses.
    const auto copied = [&die](Dwarf_Unsigned length, Dwarf_Unsigned address) -> uint64_t {
        if (length == 0) return 0;
        if (address == 0 || die.unit == nullptr) return ByteRun::none;
        return die.unit->bytes.add(reinterpret_cast<const void*>(static_cast<uintptr_t>(address)), length).offset;
    };
    switch (atom) {
    case DW_OP_addrx:
    case DW_OP_constx: {
        Dwarf_Addr value = 0;
        requireOk(dwarf_debug_addr_index_to_addr(dieHandle, rawOperand1, &value, &error), error,
                  messages::unhandled);
        return LocationOp{static_cast<uint8_t>(atom == DW_OP_addrx ? DW_OP_addr : DW_OP_constu), value, 0, 0};
    }
    case DW_OP_entry_value:
        return LocationOp{DW_OP_GNU_entry_value, operands[0], copied(operands[0], operands[1]), 0};
    case DW_OP_GNU_entry_value:
    case DW_OP_implicit_value:
        return LocationOp{atom, operands[0], copied(operands[0], operands[1]), 0};
    case DW_OP_const_type:
    case DW_OP_GNU_const_type:
        return LocationOp{atom, operands[0], operands[1], copied(operands[1], operands[2])};
    default:
        return LocationOp{atom, operands[0], operands[1], 0};
    }
}

// The bounds of a description that holds over no code: empty, and unlike
// [0, 0) not valid everywhere.
constexpr uint64_t noCode = ~uint64_t(0);

// The front-end code position that `address` is in the function enclosing
// `die`: positions count from the function's low_pc, as the finalizer's
// register map and index map count them. Without an enclosing function with
// a low_pc there is nothing to count from, and the address stays.
struct PositionOrigin {
    uint64_t low = 0;
    bool inFunction = false;
};

PositionOrigin positionOrigin(const Die& die) {
    for (const Die* up = die.parent; up != nullptr; up = up->parent) {
        if (up->tag != DW_TAG_subprogram) continue;
        const Attribute* low = up->findAttribute(DW_AT_low_pc);
        if (low != nullptr && low->formClass == classAddress) return {low->address, true};
        return {};
    }
    return {};
}

// The positions [low, high) of a description over the front-end addresses
// [begin, end); none when it covers no position of the function. A
// description over position 0 alone would read as valid everywhere, which
// the bounds [0, 0) of a non-empty range can never be.
std::optional<std::pair<uint64_t, uint64_t>> descriptionBounds(uint64_t begin, uint64_t end,
                                                               const PositionOrigin& origin) {
    if (begin >= end) return std::nullopt;
    if (!origin.inFunction) return std::make_pair(begin, end);
    if (end <= origin.low) return std::nullopt;
    return std::make_pair(std::max(begin, origin.low) - origin.low, end - origin.low);
}

}  // namespace

std::optional<uint64_t> readLocationList(const Die& die, Dwarf_Die dieHandle, Dwarf_Attribute attribute,
                                         LocationList& target) {
    Dwarf_Loc_Head_c opened = nullptr;
    Dwarf_Unsigned count = 0;
    Dwarf_Error error = nullptr;
    requireOk(dwarf_get_loclist_c(attribute, &opened, &count, &error), error, messages::unhandled);
    const LocationHead head(opened);
    Dwarf_Small listKind = DW_LKIND_unknown;
    std::optional<uint64_t> listOffset;

    // Each description keeps the front-end code it holds over, as positions
    // in its function (libdwarf's cooked bounds have the base address of
    // the list added); a single expression holds everywhere.
    const PositionOrigin origin = positionOrigin(die);
    LocationList entries;
    LocationList defaults;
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
        LocationListEntry* entry = nullptr;
        if (listKind == DW_LKIND_expression) {
            entry = &entries.emplace_back();  // valid everywhere
        } else if (entryKind == DW_LLE_base_address) {
            // A base address selection of .debug_loc only moves the bounds of
            // the entries after it, which libdwarf adds: it holds over no
            // code, and must not read as valid everywhere.
            entry = &entries.emplace_back();
            entry->lowPc = entry->highPc = noCode;
        } else if (entryKind == DW_LLE_default_location) {
            // Where no other description holds: first, so that every other
            // one replaces it over its own bounds.
            entry = &defaults.emplace_back();
        } else {
            // Without its .debug_addr a description's bounds are unknown,
            // and one over no code holds nowhere.
            const auto bounds = addressesUnavailable ? std::nullopt : descriptionBounds(low, high, origin);
            if (!bounds) continue;
            entry = &entries.emplace_back();
            entry->lowPc = bounds->first;
            entry->highPc = bounds->second;
        }
        std::vector<LocationOp>& ops = entry->ops;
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
            ops.push_back(modelOperation(die, dieHandle, atom, operands, rawOperands[0]));
        }
    }
    if (!defaults.empty()) {
        defaults.insert(defaults.end(), std::make_move_iterator(entries.begin()),
                        std::make_move_iterator(entries.end()));
        entries = std::move(defaults);
    }
    target = std::move(entries);
    return listOffset;
}

}  // namespace dwarf_info
