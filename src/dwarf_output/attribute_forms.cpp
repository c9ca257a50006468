/*
 * Answers each question by looking the attribute code up in a fixed table of code ranges. The two
 * constant functions use the lookup to choose between LEB128 and a fixed size, then test limits
 * from narrow to wide so that the first fit is the smallest. The three predicates return the
 * lookup's result as it is and leave a refusal to the caller.
 */
#include "dwarf_output/attribute_forms.h"

#include <dwarf.h>

#include <algorithm>
#include <iterator>

namespace dwarf_output {
namespace {

// Both ends are inclusive, so a single code has first equal to last.
struct CodeRange {
    uint16_t first;
    uint16_t last;
};

// N comes from the array itself, and the scan does not rely on the order of the ranges.
template <std::size_t N>
bool inRanges(const CodeRange (&ranges)[N], uint16_t code) {
    return std::any_of(std::begin(ranges), std::end(ranges),
                       [code](const CodeRange& range) { return code >= range.first && code <= range.last; });
}

// Every vendor attribute, DW_AT_lo_user to DW_AT_hi_user, belongs to each list.
constexpr CodeRange vendor{DW_AT_lo_user, DW_AT_hi_user};

// The tables overlap on purpose of lookup: 0x1c is in four of them, but not in references.
constexpr CodeRange unsignedConstants[] = {
    {0x09, 0x09}, {0x0b, 0x0d}, {0x12, 0x13}, {0x17, 0x17}, {0x1c, 0x1c}, {0x20, 0x20}, {0x22, 0x22},
    {0x2c, 0x2c}, {0x2e, 0x2f}, {0x32, 0x33}, {0x36, 0x3b}, {0x3e, 0x3e}, {0x42, 0x42}, {0x4c, 0x4c},
    {0x4e, 0x4f}, {0x56, 0x56}, {0x58, 0x59}, vendor};
// Differs from the unsigned table: 0x58 takes a fixed size when unsigned but DW_FORM_sdata when
// signed, and 0x51 the reverse.
constexpr CodeRange signedConstants[] = {{0x0b, 0x0d}, {0x1c, 0x1c}, {0x22, 0x22}, {0x2e, 0x2f}, {0x37, 0x37},
                                         {0x4e, 0x4f}, {0x51, 0x51}, vendor};
constexpr CodeRange addresses[] = {{0x02, 0x02}, {0x11, 0x12}, {0x19, 0x19}, {0x1c, 0x1c}, {0x2a, 0x2a},
                                   {0x40, 0x40}, {0x46, 0x46}, {0x48, 0x48}, {0x4a, 0x4a}, {0x4d, 0x4d},
                                   {0x52, 0x52}, vendor};
constexpr CodeRange references[] = {
    {0x01, 0x01}, {0x0b, 0x0d}, {0x15, 0x15}, {0x18, 0x18}, {0x1a, 0x1a}, {0x1d, 0x1e}, {0x22, 0x22},
    {0x2e, 0x2f}, {0x31, 0x31}, {0x35, 0x35}, {0x37, 0x37}, {0x41, 0x41}, {0x44, 0x45}, {0x47, 0x47},
    {0x49, 0x49}, {0x4e, 0x4f}, {0x51, 0x51}, {0x54, 0x54}, {0x56, 0x56}, {0x5d, 0x5d}, {0x64, 0x64},
    {0x69, 0x69}, vendor};
constexpr CodeRange strings[] = {{0x03, 0x03}, {0x1b, 0x1c}, {0x25, 0x25}, {0x6e, 0x6e}, vendor};

}  // namespace

uint16_t unsignedConstantForm(uint16_t code, uint64_t value) {
    if (!inRanges(unsignedConstants, code)) return DW_FORM_udata;
    // 255 still fits one byte; 256 moves on to DW_FORM_data2.
    if (value <= 0xFFu) return DW_FORM_data1;
    if (value <= 0xFFFFu) return DW_FORM_data2;
    if (value <= 0xFFFFFFFFu) return DW_FORM_data4;
    return DW_FORM_data8;
}

uint16_t signedConstantForm(uint16_t code, int64_t value) {
    if (!inRanges(signedConstants, code)) return DW_FORM_sdata;
    // The sign bit counts: -128 fits one byte, but 200 needs DW_FORM_data2, though it would take
    // DW_FORM_data1 as an unsigned constant.
    if (value >= INT8_MIN && value <= INT8_MAX) return DW_FORM_data1;
    if (value >= INT16_MIN && value <= INT16_MAX) return DW_FORM_data2;
    if (value >= INT32_MIN && value <= INT32_MAX) return DW_FORM_data4;
    return DW_FORM_data8;
}

bool takesAddress(uint16_t code) { return inRanges(addresses, code); }
bool takesReference(uint16_t code) { return inRanges(references, code); }
bool takesString(uint16_t code) { return inRanges(strings, code); }

}  // namespace dwarf_output
