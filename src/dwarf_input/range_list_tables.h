// A check of the table headers in .debug_rnglists, made before libdwarf
// reads the section. libdwarf loads the section with the first unit header
// and, in the release used here, frees its bookkeeping twice when a table
// header is malformed (its length past the section, a version other than
// 5, an unusable address size), which ends the process. Refusing such a
// section first keeps a hostile input a refused one.
//
//   requireReadableRangeListTables(reader.getElf());   // then dwarf_next_cu_header_d
#pragma once

#include <libelf.h>

namespace dwarf_info {

// Throws BadDwarf "Unreadable range list tables" unless every table of the
// file's .debug_rnglists and .debug_loclists (none is fine) has a 32- or 64-bit length within
// the section, room for its header and offset array, version 5 and an
// address size of 4 or 8. A compressed section is left to libdwarf.
void requireReadableRangeListTables(Elf* elf);

}  // namespace dwarf_info
