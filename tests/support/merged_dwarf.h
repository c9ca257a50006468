// A merged file read straight through libdwarf, as a debugger would: the
// merge's own reader accepts only what a front end writes.
#pragma once

#include <cstddef>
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

// A row of a unit's line table, every register libdwarf reports.
struct LineRow {
    uint64_t address = 0;
    uint64_t file = 0;
    uint64_t line = 0;
    uint64_t column = 0;
    bool statement = false;
    bool basicBlock = false;
    bool endSequence = false;
    bool prologueEnd = false;
    bool epilogueBegin = false;
    uint64_t isa = 0;
    uint64_t discriminator = 0;
};

// A DIE as encoded: its abbreviation (tag, children flag, attribute and form
// codes) followed by its bytes in .debug_info up to the next DIE or the end
// of its unit, so the null entries closing a list of children belong to the
// DIE before them.
struct EncodedDie {
    std::size_t unit = 0;
    uint64_t offset = 0;  // in .debug_info
    uint16_t tag = 0;
    std::vector<unsigned char> bytes;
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
    // Each unit's line table in full.
    std::vector<std::vector<LineRow>> lineTables();
    // Every DIE of .debug_info, unit by unit, pre-order.
    std::vector<EncodedDie> encodedDies();
    std::vector<MergedUnit> units();
    // Every attribute of every DIE, in pre-order.
    std::vector<MergedAttribute> attributes();

private:
    template <typename Visit>
    void forEachUnit(Visit visit);
    // visit(root, unit version, offset of the next unit)
    template <typename Visit>
    void forEachUnitOfVersion(Visit visit);
    template <typename Visit>
    void forEachDie(Dwarf_Die root, Visit visit);
    std::string nameOf(Dwarf_Die die, int depth = 0);

    dwarf_info::DwarfFile file_;
};

}  // namespace test_support
