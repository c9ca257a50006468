// The fixed texts of the call-frame generator, in one place so that they can
// be found and asserted by tests.
#pragma once

namespace cfi {
namespace messages {

constexpr const char* nullOutputDie = "NULL DIE pointer for the function";
constexpr const char* sectionTooLarge = "The call-frame section outgrows 32-bit DWARF";

}  // namespace messages
}  // namespace cfi
