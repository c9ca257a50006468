// The owner of a libelf handle, for the input side and the output side
// alike; apart from the libdwarf owners (input_handles.h), so that the
// writer sees no libdwarf.
#pragma once

#include <memory>

#include <libelf.h>

namespace dwarf_info {

struct ElfEnder {
    void operator()(Elf* elf) const { elf_end(elf); }
};
using ElfHandle = std::unique_ptr<Elf, ElfEnder>;

}  // namespace dwarf_info
