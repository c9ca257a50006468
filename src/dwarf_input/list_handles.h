// Owners of the list heads libdwarf's all-versions interfaces hand out: a
// location list (dwarf_get_loclist_c) and a DWARF 5 range list
// (dwarf_rnglists_get_rle_head). Each releases its head with the call made
// for it, on the failure path too.
#pragma once

#include <memory>
#include <type_traits>

#include <libdwarf.h>

namespace dwarf_info {

struct LocationHeadFreer {
    void operator()(Dwarf_Loc_Head_c head) const { dwarf_loc_head_c_dealloc(head); }
};
using LocationHead = std::unique_ptr<std::remove_pointer_t<Dwarf_Loc_Head_c>, LocationHeadFreer>;

struct RangeListHeadFreer {
    void operator()(Dwarf_Rnglists_Head head) const { dwarf_dealloc_rnglists_head(head); }
};
using RangeListHead = std::unique_ptr<std::remove_pointer_t<Dwarf_Rnglists_Head>, RangeListHeadFreer>;

}  // namespace dwarf_info
