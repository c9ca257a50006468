// .debug_str as the writer lays it out: each distinct string once, every
// string attribute a DW_FORM_strp into it, so that a name many DIEs share
// costs its bytes once in the merged file.
#include <gtest/gtest.h>

#include <dwarf.h>
#include <gelf.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "dwarf_output/string_section_writer.h"
#include "finalizer/finalizer_writer.h"
#include "merge/merge_debug_info.h"
#include "support/dwarf_oracles.h"
#include "support/elf_file.h"
#include "support/merged_dwarf.h"
#include "support/temp_dir.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct InterningCase {
    const char* what;
    std::vector<std::string> added;
    std::vector<uint64_t> offsets;
    std::string section;
};

TEST(StringSectionWriter, StoresEachDistinctStringOnceAtItsFirstOffset) {
    using namespace std::string_literals;
    const InterningCase cases[] = {
        {"a repeated string takes its first offset", {"name", "type", "name", "type"}, {0, 5, 0, 5}, "name\0type\0"s},
        {"the empty string is one NUL of its own", {"", "a", ""}, {0, 1, 0}, "\0a\0"s},
        {"a string ends at its first NUL", {"ab\0cd"s, "ab", "cd"}, {0, 0, 3}, "ab\0cd\0"s},
        {"a string is no other's prefix or suffix", {"abc", "ab", "bc"}, {0, 4, 7}, "abc\0ab\0bc\0"s},
    };
    for (const InterningCase& c : cases) {
        SCOPED_TRACE(c.what);
        dwarf_output::StringSectionWriter strings;
        std::vector<uint64_t> offsets;
        for (const std::string& text : c.added) offsets.push_back(strings.add(text));
        EXPECT_EQ(offsets, c.offsets);
        EXPECT_EQ(strings.bytes(), bytesOf(c.section));
        EXPECT_EQ(strings.size(), c.section.size());
    }
}

// Strings stored before others of every size, some far longer than what the
// writer stores together, are still found where they were: what it looks
// strings up by never moves.
TEST(StringSectionWriter, FindsEveryStringAgainAfterLongOnes) {
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 3000; ++i) {
        const std::size_t length = i % 500 == 7 ? 200 * 1024 : i % 97 == 3 ? 40 * 1024 + i : i % 23;
        std::string text(length, static_cast<char>('a' + i % 26));
        text += std::to_string(i);
        texts.push_back(std::move(text));
    }
    dwarf_output::StringSectionWriter strings;
    std::vector<uint64_t> offsets;
    std::string expected;
    for (const std::string& text : texts) {
        offsets.push_back(strings.add(text));
        ASSERT_EQ(offsets.back(), expected.size());
        expected += text;
        expected += '\0';
    }
    for (std::size_t i = texts.size(); i-- > 0;) ASSERT_EQ(strings.add(std::string(texts[i])), offsets[i]) << i;
    EXPECT_EQ(strings.size(), expected.size());
    EXPECT_EQ(strings.bytes(), bytesOf(expected));
}

// `input` merged with the finalizer file `kernel.dbg` of `dir`; empty when
// the merge fails.
std::string merged(const test_support::TempDir& dir, const std::string& input) {
    common::LineMappingList mappings;
    std::string error;
    const std::string output = dir.file("merged.elf");
    const bool ok = merge::mergeDebugInfo(input.c_str(), dir.file("kernel.dbg").c_str(), output.c_str(), 31,
                                          mappings, nullptr, nullptr, &error);
    EXPECT_TRUE(ok) << error;
    return ok ? output : std::string();
}

// The bytes of the section called `name`; none when there is no such section.
std::optional<Bytes> sectionBytes(const std::string& path, const char* name) {
    test_support::ElfFile file(path);
    std::size_t names = 0;
    if (file.get() == nullptr || elf_getshdrstrndx(file.get(), &names) != 0) return std::nullopt;
    for (Elf_Scn* section = elf_nextscn(file.get(), nullptr); section != nullptr;
         section = elf_nextscn(file.get(), section)) {
        GElf_Shdr header;
        const char* sectionName = gelf_getshdr(section, &header) != nullptr
                                      ? elf_strptr(file.get(), names, header.sh_name)
                                      : nullptr;
        if (sectionName == nullptr || std::strcmp(sectionName, name) != 0) continue;
        Bytes bytes;
        for (Elf_Data* data = elf_getdata(section, nullptr); data != nullptr; data = elf_getdata(section, data)) {
            const auto* begin = static_cast<const unsigned char*>(data->d_buf);
            if (begin != nullptr) bytes.insert(bytes.end(), begin, begin + data->d_size);
        }
        return bytes;
    }
    return std::nullopt;
}

// A DWARF 5 unit's strings, which it names through .debug_str_offsets, all
// go to the input's .debug_str; .debug_str_offsets and .debug_line_str stay
// in the merged file, empty, as DWARF 2 has no use for them.
TEST(StringSectionWriter, ADwarf5UnitsStringsAllGoToDebugStr) {
    test_support::TempDir dir;
    const std::string input = std::string(LINEMAP_FIXTURE_DIR) + "/accumulate_g5_O0.o";
    for (const char* section : {".debug_str_offsets", ".debug_line_str", ".debug_str"}) {
        const std::optional<Bytes> bytes = sectionBytes(input, section);
        ASSERT_TRUE(bytes && !bytes->empty()) << section << " of the input";
    }
    // Its functions mapped, so that its line program is kept.
    const test_support::CommandResult made = test_support::runCommand(
        std::string(LINEMAP_TOOL) + " fake-finalizer '" + input + "' -o '" + dir.file("kernel.dbg") + "'");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string output = merged(dir, input);
    ASSERT_FALSE(output.empty());
    for (const char* section : {".debug_str_offsets", ".debug_line_str"}) {
        const std::optional<Bytes> bytes = sectionBytes(output, section);
        ASSERT_TRUE(bytes.has_value()) << section;
        EXPECT_TRUE(bytes->empty()) << section;
    }
    const std::optional<Bytes> strings = sectionBytes(output, ".debug_str");
    ASSERT_TRUE(strings && !strings->empty());
    const std::string text(strings->begin(), strings->end());
    for (const char* expected : {"accumulate.cl", "clang version"}) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    }

    test_support::MergedDwarf read(output);
    const std::vector<test_support::MergedUnit> units = read.units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_NE(units[0].name.find("accumulate.cl"), std::string::npos) << units[0].name;
    EXPECT_EQ(test_support::independentReadersComplain(output), "");
}

// One unit whose 1,000 program-scope variables (which every kernel's merged
// file keeps) share one 100 KiB name, held once in the input's .debug_str;
// the root names itself inline.
std::string sharedNameUnit(std::size_t variables, std::size_t nameLength) {
    return "\t.text\nk:\n\t.fill 16, 1, 0x90\n.Lend:\n"
           "\t.section .debug_abbrev,\"\",@progbits\n"
           "\t.byte 1, 0x11, 1, 0x25, 0x08, 0x03, 0x08, 0x11, 0x01, 0x12, 0x01, 0, 0\n"
           "\t.byte 2, 0x34, 0, 0x03, 0x0e, 0, 0\n"
           "\t.byte 0\n"
           "\t.section .debug_info,\"\",@progbits\n"
           "\t.long .Linfo_end - .Linfo_start\n.Linfo_start:\n"
           "\t.short 2\n\t.long .debug_abbrev\n\t.byte 8\n"
           "\t.uleb128 1\n\t.asciz \"clang version 14.0.6\"\n\t.asciz \"shared.cl\"\n\t.quad k\n\t.quad .Lend\n"
           "\t.rept " + std::to_string(variables) + "\n"
           "\t.uleb128 2\n\t.long .Lname\n"
           "\t.endr\n"
           "\t.byte 0\n.Linfo_end:\n"
           "\t.section .debug_str,\"MS\",@progbits,1\n.Lname:\n"
           "\t.fill " + std::to_string(nameLength) + ", 1, 0x6e\n\t.byte 0\n";
}

TEST(StringSectionWriter, ANameThousandsOfDiesShareIsWrittenOnce) {
    constexpr std::size_t variables = 1000;
    constexpr std::size_t nameLength = 100 * 1024;
    test_support::TempDir dir;
    std::ofstream(dir.file("shared.s")) << sharedNameUnit(variables, nameLength);
    const std::string input = dir.file("shared.o");
    const test_support::CommandResult assembled = test_support::runCommand(
        std::string(LINEMAP_CLANG) + " -target x86_64-linux-gnu -c '" + dir.file("shared.s") + "' -o '" + input + "'");
    ASSERT_EQ(assembled.status, 0) << assembled.output;
    finalizer_debug_info::FinalizerFileWriter(3).writeTo(dir.file("kernel.dbg"));
    const std::string output = merged(dir, input);
    ASSERT_FALSE(output.empty());
    const std::size_t inputSize = test_support::readFileBytes(input).size();
    const std::size_t outputSize = test_support::readFileBytes(output).size();
    // Written inline the name would take 1,000 times its size.
    EXPECT_LE(outputSize, 4 * inputSize) << "input " << inputSize << " bytes";

    const std::string name(nameLength, 'n');
    std::size_t named = 0;
    test_support::MergedDwarf read(output);
    const std::vector<test_support::MergedUnit> units = read.units();
    ASSERT_EQ(units.size(), 1u);
    EXPECT_EQ(units[0].name, "shared.cl");
    for (const auto& [tag, dieName] : units[0].dies) {
        if (tag == DW_TAG_variable && dieName == name) ++named;
    }
    EXPECT_EQ(named, variables);

    EXPECT_EQ(test_support::llvmVerifyComplains(output), "");
    // Every variable's name as llvm-dwarfdump prints it, between its quotes.
    std::ofstream(dir.file("name.line")) << "DW_AT_name\t(\"" << name << "\")\n";
    const test_support::CommandResult counted =
        test_support::runCommand("llvm-dwarfdump-14 --debug-info '" + output + "' | grep -c -F -f '" +
                                 dir.file("name.line") + "'");
    EXPECT_EQ(counted.output, std::to_string(variables) + "\n");
}

}  // namespace
