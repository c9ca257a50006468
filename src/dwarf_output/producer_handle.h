// Move-only owner of a libdwarf producer instance.
#pragma once

#include <memory>
#include <type_traits>

#include <libdwarf.h>

namespace dwarf_output {

// dwarf_producer_finish's result is not examined: nothing is left to do when
// ending the instance fails.
struct ProducerFinisher {
    void operator()(Dwarf_P_Debug producer) const { dwarf_producer_finish(producer, nullptr); }
};
using ProducerHandle = std::unique_ptr<std::remove_pointer_t<Dwarf_P_Debug>, ProducerFinisher>;

}  // namespace dwarf_output
