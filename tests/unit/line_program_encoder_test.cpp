// Line programs laid out by hand: the bytes the libdwarf producer lays out
// for the same rows (merged files keep their layout), and discriminators
// that readers read without losing the row after them.
#include <gtest/gtest.h>

#include <dwarf.h>
#include <libdwarf.h>

#include <cstdint>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_output/line_program_encoder.h"
#include "dwarf_output/output_dies.h"
#include "dwarf_output/unit_encoder.h"
#include "support/elf_builder.h"
#include "support/dwarf_oracles.h"
#include "support/reference_producer.h"
#include "support/required_reader.h"
#include "support/temp_dir.h"

namespace {

using dwarf_output::LineProgramEncoder;

// Advances of every size class: none, within a special opcode, past one,
// past a byte of ULEB128; lines up and down by little and by much.
uint64_t addressStep(std::mt19937_64& random) {
    static const uint64_t limits[] = {0, 3, 60, 64, 300, 70000};
    return random() % (limits[random() % std::size(limits)] + 1);
}

int64_t lineStep(std::mt19937_64& random) {
    static const int64_t limits[] = {1, 3, 100, 5000000000};
    const int64_t limit = limits[random() % std::size(limits)];
    return static_cast<int64_t>(random() % (2 * limit + 1)) - limit;
}

TEST(LineProgramEncoder, LaysOutProgramsAsTheLibdwarfProducerDoes) {
    for (unsigned seed = 1; seed <= 60; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937_64 random(seed);
        const unsigned addressSize = seed % 2 ? 8 : 4;
        test_support::ReferenceProducer producer(addressSize);
        LineProgramEncoder encoder(addressSize);
        Dwarf_Error error = nullptr;

        const std::size_t directories = random() % 3;
        for (std::size_t i = 0; i < directories; ++i) {
            std::string name = "/dir" + std::to_string(i);
            encoder.addDirectory(name);
            dwarf_add_directory_decl(producer.get(), name.data(), &error);
        }
        const std::size_t files = 1 + random() % 3;
        for (std::size_t i = 0; i < files; ++i) {
            std::string name = "file" + std::to_string(i) + ".cl";
            const uint64_t directory = random() % (directories + 1);
            encoder.addFile(name, directory);
            dwarf_add_file_decl(producer.get(), name.data(), directory, 0, 0, &error);
        }

        const std::size_t sequences = 1 + random() % 4;
        for (std::size_t s = 0; s < sequences; ++s) {
            uint64_t address = random() % 2 ? random() % 0x1000 : random();
            encoder.setAddress(address);
            dwarf_lne_set_address(producer.get(), address, 0, &error);
            uint64_t line = 1 + random() % 50;
            const std::size_t rows = random() % 5 == 0 ? 0 : random() % 40;
            for (std::size_t r = 0; r < rows; ++r) {
                address += addressStep(random);
                line += static_cast<uint64_t>(lineStep(random));
                LineProgramEncoder::Row row;
                row.address = address;
                row.file = 1 + random() % files;
                row.line = line;
                row.column = random() % 4 == 0 ? random() % 300 : 5;
                row.isStatement = random() % 3 != 0;
                row.basicBlock = random() % 5 == 0;
                encoder.addRow(row);
                // Prologue end, epilogue begin and ISA have no DWARF 2 opcode.
                dwarf_add_line_entry_b(producer.get(), row.file, row.address, row.line,
                                       static_cast<Dwarf_Signed>(row.column), row.isStatement, row.basicBlock,
                                       random() % 2, random() % 2, random() % 3, 0, &error);
            }
            const uint64_t end = address + (random() % 2 ? 0 : addressStep(random));
            encoder.endSequence(end);
            dwarf_lne_end_sequence(producer.get(), end, &error);
        }
        EXPECT_EQ(encoder.finish(), producer.layOut().lines);
    }
}

// A unit whose root points at `lines`, in a file of its own; its rows as
// llvm-dwarfdump reads them: address, discriminator, whether it ends a
// sequence. (libdwarf reads a discriminator by its operand and steps over a
// wrong length; llvm-dwarfdump goes by the length, as DWARF says.)
struct ReadRow {
    uint64_t address = 0;
    uint64_t discriminator = 0;
    bool end = false;
    bool operator==(const ReadRow& other) const {
        return address == other.address && discriminator == other.discriminator && end == other.end;
    }
};

std::vector<ReadRow> readRows(const std::vector<unsigned char>& lines, const test_support::TempDir& dir) {
    dwarf_info::Die root;
    root.tag = DW_TAG_compile_unit;
    dwarf_output::OutputDies dies;
    dies.add(root);
    const dwarf_output::EncodedUnit unit = dwarf_output::encodeUnit(dies, 0, 1, 8, 0, std::optional<uint64_t>(0));
    const std::string path = dir.file("lines.o");
    test_support::ElfBuilder()
        .section(test_support::ElfSection(".debug_info", SHT_PROGBITS, 0, 0, 0, 1, unit.info))
        .section(test_support::ElfSection(".debug_abbrev", SHT_PROGBITS, 0, 0, 0, 1, unit.abbreviations))
        .section(test_support::ElfSection(".debug_line", SHT_PROGBITS, 0, 0, 0, 1, lines))
        .write(path);
    const test_support::CommandResult dump =
        test_support::runCommand("llvm-dwarfdump-14 --debug-line '" + path + "' 2>/dev/null");
    std::vector<ReadRow> rows;
    std::istringstream text(dump.output);
    for (std::string line; std::getline(text, line);) {
        // Address, line, column, file, ISA, discriminator, flags.
        if (line.rfind("0x", 0) != 0) continue;
        std::istringstream fields(line);
        ReadRow row;
        uint64_t number = 0;
        fields >> std::hex >> row.address >> std::dec >> number >> number >> number >> number >> row.discriminator;
        row.end = line.find("end_sequence") != std::string::npos;
        rows.push_back(row);
    }
    return rows;
}

// A discriminator takes an extended opcode whose length counts its own
// opcode and operand; the row's opcode after it belongs to the row.
TEST(LineProgramEncoder, ReadersKeepEveryRowWithADiscriminator) {
    LINEMAP_REQUIRE_READER("llvm-dwarfdump-14");
    test_support::TempDir dir;
    for (uint64_t discriminator : {1ull, 127ull, 128ull, 20000ull}) {
        SCOPED_TRACE(discriminator);
        LineProgramEncoder encoder(8);
        encoder.addFile("a.cl", 0);
        encoder.setAddress(0x10);
        for (uint64_t address : {0x10u, 0x14u, 0x20u}) {
            LineProgramEncoder::Row row;
            row.address = address;
            row.line = 3;
            row.discriminator = discriminator;
            encoder.addRow(row);
        }
        encoder.endSequence(0x30);
        const std::vector<ReadRow> expected{
            {0x10, discriminator, false}, {0x14, discriminator, false}, {0x20, discriminator, false}, {0x30, 0, true}};
        EXPECT_EQ(readRows(encoder.finish(), dir), expected);
    }
}

}  // namespace
