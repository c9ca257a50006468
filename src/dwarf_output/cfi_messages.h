// The fixed texts of the call-frame generator, in one place so that they can
// be found and asserted by tests.
#pragma once

namespace cfi {
namespace messages {

constexpr const char* invalidFde = "Invalid FDE returned by dwarf_new_fde()";
constexpr const char* nullOutputDie = "NULL DIE pointer for the function";

// Prefixes of the one line written to std::cerr per producer error.
constexpr const char* createCieContext = "cfi::Generator::createCIE";
constexpr const char* createFdeContext = "cfi::Generator::createFDE";

}  // namespace messages
}  // namespace cfi
