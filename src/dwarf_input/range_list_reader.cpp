/*
 * Reads the list one attribute names, by one of two routes chosen from the attribute's form class.
 * The older form is copied as libdwarf returns it. The DWARF 5 form is opened through a list head
 * and rewritten entry by entry while a running base address is carried along. Both routes append
 * to the attribute's ranges and pass libdwarf failures to requireOk, so a throw midway can leave
 * entries already appended.
 */
#include "dwarf_input/range_list_reader.h"

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/dwarf_reader.h"
#include "dwarf_input/list_handles.h"

namespace dwarf_info {

namespace {

void readRangesSection(DwarfReader& reader, Dwarf_Die dieHandle, Attribute& attribute) {
    Dwarf_Ranges* entries = nullptr;
    Dwarf_Signed count = 0;
    Dwarf_Unsigned byteCount = 0;
    Dwarf_Error error = nullptr;
    const int result =
        dwarf_get_ranges_a(reader.debug, attribute.unsignedValue, dieHandle, &entries, &count, &byteCount, &error);
    requireOk(result, error, messages::unhandled);
    // The array stays with the libdwarf instance, which frees it at close.
    for (Dwarf_Signed i = 0; i < count; ++i) {
        // The cast keeps libdwarf's type number as it is, so the values of RangeEntryKind have to
        // match libdwarf's entry types.
        attribute.ranges().push_back(
            RangeEntry{entries[i].dwr_addr1, entries[i].dwr_addr2, static_cast<RangeEntryKind>(entries[i].dwr_type)});
    }
}

// The base address a DWARF 5 list starts from: the unit's, as libdwarf
// applies it to the list's offset pairs.
uint64_t unitBase(Dwarf_Rnglists_Head head) {
    Dwarf_Unsigned entryCount = 0;
    Dwarf_Unsigned version = 0;
    Dwarf_Unsigned contextIndex = 0;
    Dwarf_Unsigned byteCount = 0;
    Dwarf_Half offsetSize = 0;
    Dwarf_Half addressSize = 0;
    Dwarf_Half segmentSize = 0;
    Dwarf_Unsigned contextOffset = 0;
    Dwarf_Unsigned contextLength = 0;
    Dwarf_Unsigned offsetTableOffset = 0;
    Dwarf_Unsigned offsetTableCount = 0;
    Dwarf_Bool hasListsBase = false;
    Dwarf_Unsigned listsBase = 0;
    Dwarf_Bool hasBaseAddress = false;
    Dwarf_Unsigned baseAddress = 0;
    Dwarf_Bool hasAddressBase = false;
    Dwarf_Unsigned addressBase = 0;
    Dwarf_Error error = nullptr;
    requireOk(dwarf_get_rnglist_head_basics(head, &entryCount, &version, &contextIndex, &byteCount, &offsetSize,
                                            &addressSize, &segmentSize, &contextOffset, &contextLength,
                                            &offsetTableOffset, &offsetTableCount, &hasListsBase, &listsBase,
                                            &hasBaseAddress, &baseAddress, &hasAddressBase, &addressBase, &error),
              error, messages::unhandled);
    // Without a unit base the subtraction in readRangeListsSection uses 0, which leaves the
    // resolved addresses absolute.
    return hasBaseAddress ? baseAddress : 0;
}

void readRangeListsSection(const Die& die, Attribute& attribute, Dwarf_Attribute handle) {
    Dwarf_Rnglists_Head opened = nullptr;
    Dwarf_Unsigned count = 0;
    Dwarf_Unsigned listOffset = 0;
    Dwarf_Error error = nullptr;
    requireOk(dwarf_rnglists_get_rle_head(handle, attribute.form, attribute.unsignedValue, &opened, &count,
                                          &listOffset, &error),
              error, messages::unhandled);
    const RangeListHead head(opened);
    // All ones in the address size marks a base-address entry in the older format: 0xFFFFFFFF for
    // a 4-byte unit, 64 one bits for any other size or when the DIE has no unit.
    const uint64_t selection = die.unit != nullptr && die.unit->addressSize == 4 ? 0xFFFFFFFFull : ~0ull;
    uint64_t base = unitBase(head.get());
    for (Dwarf_Unsigned i = 0; i < count; ++i) {
        unsigned length = 0;
        unsigned kind = 0;
        Dwarf_Unsigned raw1 = 0;
        Dwarf_Unsigned raw2 = 0;
        Dwarf_Bool addressesUnavailable = false;
        Dwarf_Unsigned start = 0;
        Dwarf_Unsigned end = 0;
        requireOk(dwarf_get_rnglists_entry_fields_a(head.get(), i, &length, &kind, &raw1, &raw2,
                                                    &addressesUnavailable, &start, &end, &error),
                  error, messages::unhandled);
        // Tested before the availability check because an end entry carries no address that could
        // be missing.
        if (kind == DW_RLE_end_of_list) {
            attribute.ranges().push_back(RangeEntry{0, 0, RangeEntryKind::endOfList});
            continue;
        }
        // Without .debug_addr the addresses libdwarf gives mean nothing.
        if (addressesUnavailable) throw BadDwarf(messages::unhandled);
        if (kind == DW_RLE_base_address || kind == DW_RLE_base_addressx) {
            // Later ranges are measured from this base, so entries must be handled in list order.
            base = start;
            attribute.ranges().push_back(RangeEntry{selection, base, RangeEntryKind::baseAddress});
        } else {
            // libdwarf has already added the base, so it is taken off again: with base 0x1000, an
            // offset pair 0x10 to 0x20 arrives as 0x1010 to 0x1020 and is stored as 0x10 to 0x20.
            // A range below the base wraps around in 64 bits, and adding the base back restores
            // it.
            attribute.ranges().push_back(RangeEntry{start - base, end - base, RangeEntryKind::addressPair});
        }
    }
    // Set last, since the call that opens the list needs the original index or offset.
    attribute.unsignedValue = listOffset;
}

}  // namespace

void readRangeList(DwarfReader& reader, const Die& die, Dwarf_Die dieHandle, Attribute& attribute,
                   Dwarf_Attribute handle) {
    if (attribute.formClass == classRnglist) {
        readRangeListsSection(die, attribute, handle);
    } else {
        readRangesSection(reader, dieHandle, attribute);
    }
}

}  // namespace dwarf_info
