#include "dwarf_input/range_list_reader.h"

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/dwarf_reader.h"

namespace dwarf_info {

void readRangeList(DwarfReader& reader, const Die& die, Attribute& attribute) {
    Dwarf_Ranges* entries = nullptr;
    Dwarf_Signed count = 0;
    Dwarf_Unsigned byteCount = 0;
    Dwarf_Error error = nullptr;
    const int result =
        dwarf_get_ranges_a(reader.debug, attribute.unsignedValue, die.handle, &entries, &count, &byteCount, &error);
    requireOk(result, error, messages::unhandled);
    // The array stays with the libdwarf instance, which frees it at close.
    for (Dwarf_Signed i = 0; i < count; ++i) {
        attribute.ranges.push_back(
            RangeEntry{entries[i].dwr_addr1, entries[i].dwr_addr2, static_cast<RangeEntryKind>(entries[i].dwr_type)});
    }
}

}  // namespace dwarf_info
