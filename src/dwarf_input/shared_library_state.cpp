#include "dwarf_input/shared_library_state.h"

#include <libelf.h>

namespace dwarf_info {

void startLibelf() {
    // A function-local static is initialised once, and every other caller
    // waits for that: the flag's one write happens before every read.
    static const unsigned version = elf_version(EV_CURRENT);
    (void)version;
}

std::mutex& instanceStartLock() {
    static std::mutex lock;
    return lock;
}

}  // namespace dwarf_info
