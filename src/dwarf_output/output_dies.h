// The writer's own record of which producer DIE stands for which input DIE:
// references and frame entries are resolved through it.
#pragma once

#include <cstddef>
#include <unordered_map>

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_output {

class OutputDieMap {
public:
    void reserve(std::size_t count) { dies_.reserve(count); }
    void set(const dwarf_info::Die& die, Dwarf_P_Die output) { dies_[&die] = output; }
    // Null for a DIE that has none (yet).
    Dwarf_P_Die find(const dwarf_info::Die& die) const {
        const auto found = dies_.find(&die);
        return found != dies_.end() ? found->second : nullptr;
    }

private:
    std::unordered_map<const dwarf_info::Die*, Dwarf_P_Die> dies_;
};

}  // namespace dwarf_output
