// Fixed texts of the exceptions raised while DWARF input is read.
#pragma once

namespace dwarf_info {
namespace messages {

// Thrown as common::EnvironmentError, so a handler for BadDwarf does not catch it.
constexpr const char* cannotOpenInput = "Could not open input elf file.";
// Stands alone when libelf gives no handle for the file; as initDwarf's default failure text it is
// followed by ": " and libdwarf's reason.
constexpr const char* dwarfInitFailed = "Error in dwarf_init";
// For a file too short for the ELF magic or starting with other bytes. One that has the magic but
// is cut short gets a message naming the byte where it ends.
constexpr const char* notAnElf = "Not an ELF file.";
// Default text of NoDwarf, not BadDwarf: callers can tell a file without debug information from a
// broken one.
constexpr const char* noDwarf = "No Dwarf information in input file";
// Raised before libdwarf is started, also when libelf returns no identification bytes.
constexpr const char* notLittleEndian = "Only little-endian ELF files are supported.";
constexpr const char* nestingTooDeep = "DIE nesting is too deep.";
constexpr const char* rowNamesNoFile = "Line row names no file.";
constexpr const char* fileNamesNoDirectory = "Line table file names no directory.";
// A line table version other than 2 to 5; the text libdwarf gave, which
// recorded outputs keep.
constexpr const char* lineTableVersion =
    "Unchecked error: DW_DLE_VERSION_STAMP_ERROR (48) Corrupted DWARF or corrupted object";
constexpr const char* lineTableOffset = "Line table offset lies past .debug_line.";
constexpr const char* lineTableTruncated = "Line table runs past its end.";
constexpr const char* lineTableMalformed = "Line table is malformed.";
constexpr const char* lineTableForm = "Line table entry has a form of no known kind.";
constexpr const char* lineTableString = "Line table string lies past its section.";
constexpr const char* lineTableNegativeLine = "Line table line number is negative.";
constexpr const char* lineTableCompressed = "Line table sections are compressed.";
constexpr const char* lineTableRelocation = "Line table relocation is of no known kind.";
constexpr const char* unchecked = "Unchecked error";
// Raised by DwarfReader::getElf when no file is open and no read has succeeded since the last
// close.
constexpr const char* elfAccessFailed = "Access to Elf object failed!";
constexpr const char* unimplemented = "Unimplemented";
constexpr const char* macroInfo = "Macro info not supported yet.";
constexpr const char* splitUnit = "Split DWARF units are not supported";
constexpr const char* unknownUnitType = "Unsupported unit type";
constexpr const char* threeByteIndex = "Three-byte index forms are not supported";
constexpr const char* unhandled = "Unhandled error.";
// Raised by DwarfReader::requireList when checkListTables has not run in this read or the DIE
// belongs to no unit.
constexpr const char* unreadableRangeListTables = "Unreadable range list tables";
constexpr const char* unsupportedCompiler = "Unsupported compiler version";
constexpr const char* offsetFromInvalidOperation = "Trying to get offset from invalid operation";
// The limit comes from ByteRun, whose offset and length are 32-bit.
constexpr const char* unitBytesFull = "A unit holds more than 4 GiB of blocks.";
constexpr const char* unitOperationsFull = "A unit holds more location operations than it can name.";

}  // namespace messages
}  // namespace dwarf_info
