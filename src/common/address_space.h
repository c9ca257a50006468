// Asking for room before calling code that cannot fail cleanly without it.
//
//   common::requireAddressSpace(bound);   // std::bad_alloc when it is not there
//   call_that_must_not_run_out();
//
// libdwarf does not survive every failed allocation: its line-program
// reader then frees a list of rows it has not finished building (a crash),
// and its producer aborts the process when it cannot allocate the error it
// would report. Before such calls we take and give back at once more
// memory than they can need: when the process's address space (or the
// system) cannot give that much, the merge fails with std::bad_alloc instead.
// Only address space is taken, no page is touched, so a large bound costs
// next to nothing.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

namespace common {

inline void requireAddressSpace(std::size_t bytes) {
    // Kept in a volatile, or the compiler could drop an allocation nothing uses.
    static void* volatile probe = nullptr;
    probe = std::malloc(bytes == 0 ? 1 : bytes);
    if (probe == nullptr) throw std::bad_alloc();
    std::free(probe);
    probe = nullptr;
}

}  // namespace common
