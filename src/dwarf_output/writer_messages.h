// Error texts of DWARF and ELF output.
#pragma once

namespace dwarf_output::messages {

// Being inline, each of these constants is one object shared by all source files that include the
// header, so a test can compare against the very constant that was used to report the error.
inline constexpr const char* cannotCreateDie = "Cannot create Dwarf DIE.";
inline constexpr const char* cannotAddDie = "Cannot add Dwarf DIE.";
inline constexpr const char* addressAttribute = "Failed to create address attribute";
// A reference attribute of a code that takes none.
inline constexpr const char* valueAttribute = "Failed to create signed const attribute";
inline constexpr const char* stringAttribute = "Failed to create string attribute";
inline constexpr const char* referenceNotPresent = "Reference not present";
inline constexpr const char* referenceNotCreated = "Referenced output die not created yet.";
inline constexpr const char* unhandledForm = "unhandled form";
inline constexpr const char* sectionData = "Failed to create section data";
inline constexpr const char* getSection = "Failed to get section";
inline constexpr const char* emitOpcode = "Cannot emit dwarf opcode.";
inline constexpr const char* rangesReference = "Failed to create .debug_ranges reference attribute";
inline constexpr const char* locReference = "Failed to create .debug_loc reference attribute";
inline constexpr const char* frameReference = "Failed to create .debug_frame reference attribute";
inline constexpr const char* unitLayout = "Unexpected layout of a unit's section bytes.";
// 32-bit DWARF stores a unit's length in four bytes and reserves the values from 0xfffffff0 up, so
// a unit has to stay below that.
inline constexpr const char* unitTooLarge = "A unit does not fit 32-bit DWARF.";
// Offsets into the string section are four bytes wide in this format, which bounds the section's
// size.
inline constexpr const char* stringsTooLarge = "The strings do not fit 32-bit DWARF.";
inline constexpr const char* blockTooLarge = "A block does not fit 32-bit DWARF.";

}  // namespace dwarf_output::messages
