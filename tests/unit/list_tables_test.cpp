// DWARF 5 list tables that libdwarf would read past their section are
// refused before it reads them: forged offsets, entries and relocations.
#include <gtest/gtest.h>

#include <gelf.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_reader.h"
#include "support/case_name.h"
#include "support/dwarf_fixture.h"
#include "support/elf_file.h"
#include "support/temp_dir.h"

namespace {

// Where the bytes of section `name` begin in the file.
std::size_t sectionFileOffset(const std::string& path, const std::string& name) {
    test_support::ElfFile file(path);
    std::size_t names = 0;
    if (file.get() == nullptr || elf_getshdrstrndx(file.get(), &names) != 0) throw std::runtime_error(path);
    for (Elf_Scn* section = elf_nextscn(file.get(), nullptr); section != nullptr;
         section = elf_nextscn(file.get(), section)) {
        GElf_Shdr header;
        gelf_getshdr(section, &header);
        if (name == elf_strptr(file.get(), names, header.sh_name)) return header.sh_offset;
    }
    throw std::runtime_error("no section " + name);
}

// The outcome of reading `path`: empty when it is read, else the refusal.
std::string readOutcome(const std::string& path) {
    dwarf_info::DwarfReader reader(path);
    try {
        reader.read();
        return "";
    } catch (const dwarf_info::BadDwarf& e) {
        return e.what();
    }
}

constexpr const char* refused = "Unreadable range list tables";

// Bytes written over dwarf5_forms.o, at an offset in one of its sections,
// counted from where `after` is found there when it is given. There
// .debug_loclists has its one offset entry at 12 (value 4: the list at
// 16), the list at 16 begins base_addressx 0 (16, 17) and offset_pair 0x00
// 0x10 with a one-byte expression (18-22), and the list at 30 is named by
// the variable "moving" (abbreviation 8, name strx1 7, location sec_offset
// 30); .debug_rnglists has its first list at 16.
struct Forgery {
    const char* what;
    const char* section;
    std::size_t offset;
    std::vector<unsigned char> bytes;
    std::vector<unsigned char> after = {};
};

std::size_t find(const std::vector<unsigned char>& bytes, std::size_t from, const std::vector<unsigned char>& what) {
    const auto found = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(), what.begin(),
                                   what.end());
    if (found == bytes.end()) throw std::runtime_error("pattern not in the fixture");
    return static_cast<std::size_t>(found - bytes.begin());
}

class ForgedListTables : public testing::TestWithParam<Forgery> {};

TEST_P(ForgedListTables, AreRefusedBeforeLibdwarfReadsThem) {
    const std::string original = test_support::fixturePath("dwarf5_forms.o");
    ASSERT_EQ(readOutcome(original), "");
    auto bytes = test_support::readFileBytes(original);
    std::size_t at = sectionFileOffset(original, GetParam().section);
    if (!GetParam().after.empty()) at = find(bytes, at, GetParam().after);
    at += GetParam().offset;
    for (std::size_t i = 0; i < GetParam().bytes.size(); ++i) bytes.at(at + i) = GetParam().bytes[i];
    test_support::TempDir dir;
    const std::string path = dir.file("forged.o");
    test_support::writeFileBytes(path, bytes);
    EXPECT_EQ(readOutcome(path), refused);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForgedListTables,
    testing::Values(
        Forgery{"an offset entry past its table", ".debug_loclists", 12, {0xf0, 0x2b, 0xfe, 0xff}},
        Forgery{"an offset entry into the middle of a list", ".debug_loclists", 12, {5, 0, 0, 0}},
        Forgery{"an expression longer than what is left of the table", ".debug_loclists", 21, {0x7f}},
        Forgery{"a location entry of no known kind", ".debug_loclists", 16, {0x20}},
        Forgery{"a range entry of no known kind", ".debug_rnglists", 16, {0x20}},
        Forgery{"a range offset entry past its table", ".debug_rnglists", 12, {0x00, 0x00, 0x00, 0x40}},
        Forgery{"a list pointer into the middle of a list", ".debug_info", 2, {31}, {8, 7, 30, 0, 0, 0}}),
    test_support::nameByWhat);

// The offset entry is right in the file; the relocation libdwarf applies
// to it would send the read 1 GiB past the section.
TEST(ListTables, ARelocationThatWouldRewriteAnOffsetEntryIsRefused) {
    EXPECT_EQ(readOutcome(test_support::fixturePath("dwarf5_relocated_list_offset.o")), refused);
}

// Every DWARF 5 clang build keeps being read: their lists fill their tables
// exactly, and no relocation lands outside an address.
TEST(ListTables, ClangBuildsAreRead) {
    for (const char* name : {"accumulate_g5_O0.o", "accumulate_g5_O2.o", "saxpy_g5_O2.o", "struct_member_g5_O3.o"}) {
        EXPECT_EQ(readOutcome(test_support::fixturePath(name)), "") << name;
    }
}

}  // namespace
