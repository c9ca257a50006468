// A merged file read straight through libdwarf, as a debugger would: the
// merge's own reader accepts only what a front end writes.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <libdwarf.h>

#include "dwarf_input/dwarf_file.h"

namespace test_support {

struct NamedRange {
    uint64_t low = 0;
    uint64_t high = 0;
    std::string name;
    bool inlined = false;  // a DW_TAG_inlined_subroutine's range
};

struct MergedAttribute {
    uint16_t unitVersion = 0;
    uint16_t tag = 0;
    uint16_t code = 0;
    uint16_t form = 0;  // the direct form, after DW_FORM_indirect
};

struct MergedUnit {
    std::string name;                                   // the root's DW_AT_name
    std::vector<std::pair<uint16_t, std::string>> dies;  // tag and DW_AT_name, pre-order
    std::vector<std::string> lineFiles;                 // the line program's file names
};

class MergedDwarf {
public:
    explicit MergedDwarf(const std::string& path);

    // The ranges of subprograms and inlined subroutines with native code,
    // named directly or through their abstract origin or specification.
    std::vector<NamedRange> functions();
    // Each unit's line rows: address and whether the row ends a sequence.
    std::vector<std::vector<std::pair<uint64_t, bool>>> lineRows();
    std::vector<MergedUnit> units();
    // Every attribute of every DIE, in pre-order.
    std::vector<MergedAttribute> attributes();

private:
    template <typename Visit>
    void forEachUnit(Visit visit);
    // visit(root, unit version)
    template <typename Visit>
    void forEachUnitOfVersion(Visit visit);
    template <typename Visit>
    void forEachDie(Dwarf_Die root, Visit visit);
    std::string nameOf(Dwarf_Die die, int depth = 0);

    dwarf_info::DwarfFile file_;
};

}  // namespace test_support
