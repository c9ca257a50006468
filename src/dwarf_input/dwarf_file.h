// An input file opened for libdwarf: the stream, our own libelf handle on
// its descriptor (libdwarf opened on a descriptor reads the file by itself
// and has no Elf handle to hand to the output side) and the consumer
// instance on that handle.
//
//   DwarfFile file(path);         // stream and libelf handle
//   file.initDwarf();             // the libdwarf instance
//   file.endDwarf();              // dwarf_finish, before the handles go
#pragma once

#include <cstdint>
#include <string>

#include <libdwarf.h>
#include <libelf.h>

#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/input_handles.h"

namespace dwarf_info {

// The root DIE of the next unit header of `debug`'s instance (the caller
// owns it: DW_DLA_DIE), or null when no unit is left. Throws BadDwarf
// `failureText` when libdwarf fails.
Dwarf_Die nextUnitRoot(Dwarf_Debug debug, const char* failureText);

class DwarfFile {
public:
    // Throws common::EnvironmentError "Could not open input elf file." when the file
    // cannot be opened, BadDwarf "Error in dwarf_init" when libelf refuses it.
    explicit DwarfFile(const std::string& path);

    // Throws BadDwarf(`failureText` with libdwarf's reason) or
    // NoDwarf(`noDwarfText`) when the file holds no DWARF, and BadDwarf
    // "Only little-endian ELF files are supported." for any other ELF.
    void initDwarf(const std::string& failureText = messages::dwarfInitFailed,
                   const std::string& noDwarfText = messages::noDwarf);

    Elf* elf() const { return elf_.get(); }
    // Bytes of the file when it was opened: no section of it can be larger.
    uint64_t size() const { return size_; }
    Dwarf_Debug debug() const { return debug_.get(); }

    void endDwarf() { debug_.reset(); }

private:
    // Released in reverse: libdwarf instance, libelf handle, stream.
    FileHandle file_;
    ElfHandle elf_;
    DwarfDebugHandle debug_;
    uint64_t size_ = 0;
};

}  // namespace dwarf_info
