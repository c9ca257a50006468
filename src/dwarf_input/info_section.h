// .debug_info's bytes as libdwarf reads them (relocated), for the tree walk:
// where the bytes after a DIE without children begin, and which bytes are
// null entries. With them the walk finds the sibling of a DIE whose subtree
// it has read without libdwarf's sibling search, which reads that whole
// subtree again (DW_AT_sibling aside), so that a chain of nested DIEs costs
// its size and not its depth squared.
//
//   const InfoSection info(elf);
//   std::optional<uint64_t> end = info.childlessEnd(debug, die, unit);  // where its null entries would begin
//   bool null = info.isNull(*end, unit);
//
// A section it cannot view as libdwarf does (compressed, or with a
// relocation of no known kind) is left unviewed, and every answer is "not
// known": the walk then asks libdwarf, as it always may.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <libdwarf.h>
#include <libelf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_input/line_program_decoder.h"

namespace dwarf_info {

class InfoSection {
public:
    explicit InfoSection(Elf* elf);
    InfoSection(const InfoSection&) = delete;
    InfoSection& operator=(const InfoSection&) = delete;

    // The offset just past `die` of `unit`, a DIE that dwarf_child found no
    // child of: past its last attribute, and past the null entry of its
    // empty child list when its abbreviation says it has children. Not
    // known when the DIE has DW_AT_sibling (libdwarf would follow it), when
    // a form is none this reader sizes, or when the bytes leave the unit.
    std::optional<uint64_t> childlessEnd(Dwarf_Debug debug, Dwarf_Die die, const CompilationUnit& unit) const;
    // Whether `offset` lies inside `unit`'s DIEs (as far as the section goes).
    bool contains(uint64_t offset, const CompilationUnit& unit) const;
    // Whether the byte at `offset`, inside `unit`, is a null entry.
    bool isNull(uint64_t offset, const CompilationUnit& unit) const;

private:
    uint64_t unitEnd(const CompilationUnit& unit) const;

    std::vector<unsigned char> relocated_;
    SectionSpan span_;
};

}  // namespace dwarf_info
