/*
 * Two stateless switches map one tag or attribute number at a time, without seeing the DIE it
 * belongs to; a number with no case comes back as it went in, so ordinary DWARF codes can pass
 * through too.
 */
#include "dwarf_input/call_site_names.h"

#include <dwarf.h>

namespace dwarf_info {

uint16_t callSiteTagOfDwarf4(uint16_t tag) {
    switch (tag) {
    case DW_TAG_call_site:
        return DW_TAG_GNU_call_site;
    case DW_TAG_call_site_parameter:
        return DW_TAG_GNU_call_site_parameter;
    default:
        return tag;
    }
}

std::optional<uint16_t> callSiteAttributeOfDwarf4(uint16_t code) {
    switch (code) {
    case DW_AT_call_all_calls:
        return DW_AT_GNU_all_call_sites;
    case DW_AT_call_all_tail_calls:
        return DW_AT_GNU_all_tail_call_sites;
    case DW_AT_call_return_pc:
        return DW_AT_low_pc;
    case DW_AT_call_value:
        return DW_AT_GNU_call_site_value;
    // Two codes share one result, so the mapping cannot be undone from the attribute alone: the
    // DIE's tag tells a call site's origin from a call-site parameter's formal parameter.
    case DW_AT_call_origin:
    case DW_AT_call_parameter:
        return DW_AT_abstract_origin;
    case DW_AT_call_pc:
        return std::nullopt;
    case DW_AT_call_tail_call:
        return DW_AT_GNU_tail_call;
    case DW_AT_call_target:
        return DW_AT_GNU_call_site_target;
    case DW_AT_call_target_clobbered:
        return DW_AT_GNU_call_site_target_clobbered;
    case DW_AT_call_data_value:
        return DW_AT_GNU_call_site_data_value;
    default:
        return code;
    }
}

}  // namespace dwarf_info
