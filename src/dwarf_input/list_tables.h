// The DWARF 5 list tables (.debug_rnglists, .debug_loclists), checked before
// libdwarf reads them. The libdwarf release used here trusts these sections:
// it frees its bookkeeping twice on a malformed table header, and reads a
// list wherever an offset entry, a list pointer or a counted expression
// sends it, past the end of the section (both found by fuzzing). So every
// table is parsed here first, list by list, and libdwarf is only ever asked
// for a list that starts where a parsed one does.
//
//   ListTables tables(elf);                        // before dwarf_next_cu_header_d
//   tables.requireList(ListSection::locations, debug, rootDie, form, value);  // before each list
#pragma once

#include <cstdint>
#include <vector>

#include <libdwarf.h>
#include <libelf.h>

namespace dwarf_info {

enum class ListSection { ranges, locations };  // .debug_rnglists, .debug_loclists

class ListTables {
public:
    // Throws BadDwarf "Unreadable range list tables" unless each of the two
    // sections (none is fine) is one uncompressed section whose tables all
    // have a 32- or 64-bit length within it, version 5, an address size of 4
    // or 8, and an offset array and lists that fill the table exactly, each
    // entry of a known kind and within the table, each offset naming the
    // start of one of its lists; and unless every relocation applied to the
    // section lands on the start of an address field it fits in (any other
    // would change, once libdwarf applies it, what was checked here).
    explicit ListTables(Elf* elf);

    // Throws BadDwarf "Unreadable range list tables" unless the list an
    // attribute of the unit whose root is `root` names is one parsed here:
    // for DW_FORM_loclistx or DW_FORM_rnglistx, `value` is an index into the
    // offset array at the unit's DW_AT_loclists_base or DW_AT_rnglists_base,
    // which must begin a table's offset array; for any other form `value` is
    // the list's offset in the section.
    void requireList(ListSection section, Dwarf_Debug debug, Dwarf_Die root, Dwarf_Half form,
                     uint64_t value) const;

    struct Table {
        uint64_t offsets = 0;      // section offset of the offset array
        uint64_t offsetCount = 0;
    };
    struct Section {
        std::vector<Table> tables;          // in section order
        std::vector<uint64_t> listStarts;   // ascending
    };

private:
    // The base a unit's indexed lists count from, looked up once per unit
    // and attribute rather than once per list (libdwarf keeps root DIEs
    // for the life of the read, so a root's handle names one unit).
    uint64_t indexBase(ListSection section, Dwarf_Debug debug, Dwarf_Die root) const;

    struct IndexBase {
        Dwarf_Die root = nullptr;
        uint64_t base = 0;
    };

    Section ranges_;
    Section locations_;
    mutable IndexBase rangesBase_;
    mutable IndexBase locationsBase_;
};

}  // namespace dwarf_info
