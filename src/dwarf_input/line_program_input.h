// What the line program decoder reads of an input file: the sections a line
// program is decoded from (.debug_line, .debug_str, .debug_line_str), taken
// from the input's libelf handle as libdwarf reads them, with the
// relocations that apply to each already applied, so that
// DW_LNE_set_address and the string offsets of a relocatable object hold
// their values; and a unit's facts, from its root DIE.
//
//   const LineSections sections(elf);
//   decodeLineProgram(sections.spans(), lineProgramUnit(debug, root));  // both throw BadDwarf
//
// A section without relocations is not copied: its span points into
// libelf's data, valid as long as the handle.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include <libdwarf.h>
#include <libelf.h>

#include "dwarf_input/line_program_decoder.h"

namespace dwarf_info {

class LineSections {
public:
    explicit LineSections(Elf* elf);
    LineSections(const LineSections&) = delete;
    LineSections& operator=(const LineSections&) = delete;

    // Throws BadDwarf "Line table sections are compressed." for a compressed
    // one, and "Line table relocation is of no known kind." for a relocation
    // that does not write an address or offset inside its section: a file
    // whose line tables nobody reads is not refused for them.
    const LineProgramSections& spans() const {
        if (failure_) std::rethrow_exception(failure_);
        return spans_;
    }

private:
    std::vector<unsigned char> relocated_[3];
    LineProgramSections spans_;
    std::exception_ptr failure_;
};

// The section `name` as libdwarf reads it: relocated into `copy` when any
// relocation applies, else a span of libelf's data (empty for no such
// section). Throws BadDwarf "Line table sections are compressed." for a
// compressed one and "Line table relocation is of no known kind." as
// LineSections does.
SectionSpan relocatedSection(Elf* elf, const std::string& name, std::vector<unsigned char>& copy);

// The root's DW_AT_stmt_list, its unit's address size and DW_AT_comp_dir.
// Throws BadDwarf "Unchecked error" when libdwarf fails or the root has no
// DW_AT_stmt_list.
LineProgramUnit lineProgramUnit(Dwarf_Debug debug, Dwarf_Die root);

}  // namespace dwarf_info
