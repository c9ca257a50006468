// Lays out one unit's line program (.debug_line, DWARF 2, 32-bit offsets,
// values little-endian):
//
//   header:  unit_length (4) | version 2 (2) | header_length (4) |
//            minimum_instruction_length 1 | default_is_stmt 0 |
//            line_base -1 | line_range 4 | opcode_base 10 |
//            standard_opcode_lengths 0 1 1 1 1 0 0 0 1 |
//            directories (each NUL-terminated, then 0) |
//            files (name NUL-terminated, directory ULEB128, time 0,
//            length 0; then 0)
//   program: per sequence, DW_LNE_set_address, its rows, and
//            DW_LNE_end_sequence after a DW_LNS_advance_pc to its end.
//
// A row writes, each only when it changes: DW_LNS_set_file,
// DW_LNS_set_column, DW_LNS_negate_stmt; then DW_LNS_set_basic_block when
// the row begins a basic block, DW_LNE_set_discriminator when it has one;
// then one special opcode when the advance has one (an advance of nothing
// is a DW_LNS_copy), else DW_LNS_advance_pc and DW_LNS_advance_line as
// needed and a DW_LNS_copy. Line advances are taken modulo 2^32, as signed
// 32-bit numbers. DWARF 2 has no opcodes for the prologue end, the
// epilogue begin or the ISA, so those are not written.
//
// This is the layout the merged files have always had, once made through
// the libdwarf producer (stored files and recorded outputs compare byte for
// byte), except the discriminator, whose length the producer wrote one byte
// too long: readers took the row's own opcode into it and lost the row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dwarf_output {

class LineProgramEncoder {
public:
    explicit LineProgramEncoder(unsigned addressSize) : addressSize_(addressSize) {}

    void addDirectory(const std::string& name);
    // `directory` counts from 1 into the directories; 0 is the unit's own.
    void addFile(const std::string& name, uint64_t directory);

    struct Row {
        uint64_t address = 0;
        uint64_t file = 1;
        uint64_t line = 1;
        uint64_t column = 0;
        bool isStatement = false;
        bool basicBlock = false;
        uint64_t discriminator = 0;
    };
    void setAddress(uint64_t address);
    void addRow(const Row& row);
    void endSequence(uint64_t address);

    // The header and the program; throws common::InputError when the program
    // does not fit 32-bit DWARF.
    std::vector<unsigned char> finish() const;

private:
    void advanceTo(uint64_t address);

    unsigned addressSize_;
    std::vector<unsigned char> directories_;
    std::vector<unsigned char> files_;
    std::vector<unsigned char> program_;
    Row state_;
};

}  // namespace dwarf_output
