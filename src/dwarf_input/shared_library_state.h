// What libelf and libdwarf keep for the whole process rather than per
// handle, and the guards that let handles on different threads share them.
//
//   startLibelf();                       // before any other libelf call
//   {
//       std::lock_guard<std::mutex> starting(instanceStartLock());
//       dwarf_elf_init(...);             // the one libdwarf call that shares
//   }
//
// Watching every write to libdwarf's and libelf's own data while the whole
// corpus is merged finds two, nothing else:
// - elf_version stores a process-wide "version set" flag that elf_begin
//   reads; it is called once, before the first elf_begin.
// - dwarf_elf_init (through dwarf_elf_object_access_init) stores a
//   process-wide pointer to its section-flags function and reads it back
//   while it sets the instance up. Only dwarf_elf_init touches it, so that
//   call alone is serialised.
// Every other libdwarf call works on its instance's own state; libelf's
// error number is per thread. Out of memory, libdwarf hands out one static
// error object to every thread: such a failure may report another
// thread's reason (the status is still the failure).
#pragma once

#include <mutex>

namespace dwarf_info {

// Sets libelf's version once for the process; later calls only wait for
// the first to finish.
void startLibelf();

// Held around dwarf_elf_init only. A fork holds it too, so that the child
// never starts with it taken by a thread it does not have.
std::mutex& instanceStartLock();

}  // namespace dwarf_info
