// Building the merged ELF file from the input ELF: header changes, section
// copies by name, gap blocks, program headers, writing and clean-up.
#include <gelf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "common/errors.h"
#include "dwarf_output/output_elf.h"
#include "support/elf_builder.h"
#include "support/elf_file.h"
#include "support/required_reader.h"
#include "support/temp_dir.h"

namespace {

using dwarf_output::OutputElf;
using test_support::countingBytes;
using test_support::ElfBuilder;
using test_support::ElfFile;
using test_support::ElfSection;
using test_support::TempDir;

using Bytes = std::vector<unsigned char>;

// The build passes the directory in as a macro; as a std::string it can be joined with file names
// by a plain +.
const std::string fixtureDir = LINEMAP_FIXTURE_DIR;

// One section copied out of libelf. Name and bytes are owned here, so they stay valid after the
// ELF handle they came from is closed.
struct ReadSection {
    std::string name;
    GElf_Shdr header;
    Bytes bytes;  // all data descriptors, in order
};

// A whole ELF file as plain values, with no pointer into libelf. The null section is left out, so
// sections[i] is ELF section i + 1; tests that compare input and output pair the two lists by
// position.
struct ReadElf {
    GElf_Ehdr header;
    std::vector<ReadSection> sections;  // from index 1 on
    std::vector<GElf_Phdr> programHeaders;

    const ReadSection& section(const std::string& name) const {
        for (const ReadSection& s : sections)
            if (s.name == name) return s;
        throw std::runtime_error("no section " + name);
    }
};

// Reads a whole ELF file back with libelf, failing the test on any error.
ReadElf readElf(Elf* elf) {
    // Errors are thrown because gtest's ASSERT macros need a function that returns void, and this
    // one returns the result.
    ReadElf result{};
    if (elf == nullptr || gelf_getehdr(elf, &result.header) == nullptr) throw std::runtime_error("no ELF header");
    std::size_t count = 0;
    std::size_t names = 0;
    if (elf_getshdrnum(elf, &count) != 0 || elf_getshdrstrndx(elf, &names) != 0)
        throw std::runtime_error("no section headers");
    // Index 0 is the reserved null section that `count` includes, so the walk starts at 1.
    for (std::size_t i = 1; i < count; ++i) {
        Elf_Scn* scn = elf_getscn(elf, i);
        ReadSection section{};
        if (scn == nullptr || gelf_getshdr(scn, &section.header) == nullptr)
            throw std::runtime_error("bad section header");
        const char* name = elf_strptr(elf, names, section.header.sh_name);
        // elf_strptr gives null when the offset lies outside the name table, and a std::string
        // must not be built from null.
        section.name = name != nullptr ? name : "<unnamed>";
        // The raw data are the bytes as they stand in the file. elf_getdata would convert symbols
        // and relocations to the host's form, and byte comparisons with the input could then
        // differ.
        for (Elf_Data* data = elf_rawdata(scn, nullptr); data != nullptr; data = elf_rawdata(scn, data)) {
            // A NOBITS section can report a size without having a buffer; inserting from it would
            // read through null. Such a section ends up with no bytes here.
            if (data->d_buf == nullptr) continue;
            auto* begin = static_cast<const unsigned char*>(data->d_buf);
            section.bytes.insert(section.bytes.end(), begin, begin + data->d_size);
        }
        result.sections.push_back(section);
    }
    std::size_t phnum = 0;
    if (elf_getphdrnum(elf, &phnum) != 0) throw std::runtime_error("bad program header count");
    for (std::size_t i = 0; i < phnum; ++i) {
        GElf_Phdr phdr;
        if (gelf_getphdr(elf, static_cast<int>(i), &phdr) == nullptr) throw std::runtime_error("bad program header");
        result.programHeaders.push_back(phdr);
    }
    return result;
}

// The handle goes away on return, which is fine because readElf copies everything it hands out.
ReadElf readElfFile(const std::string& path) {
    ElfFile file(path);
    return readElf(file.get());
}

// Copies `inputPath` into `outputPath` and writes it.
void copyAndFinish(const std::string& inputPath, const std::string& outputPath) {
    // The input is declared first and so destroyed last: the output works from its handle for as
    // long as it exists. copyInput has to come before finish, which lays out and writes what was
    // copied.
    ElfFile input(inputPath);
    OutputElf output(outputPath, input.get());
    output.copyInput();
    output.finish();
}

// `inputPath` copied as out.elf in `dir`, and both files read back.
struct Copy {
    ReadElf in;
    ReadElf out;
};

Copy copyAndRead(const std::string& inputPath, const TempDir& dir) {
    copyAndFinish(inputPath, dir.file("out.elf"));
    return {readElfFile(inputPath), readElfFile(dir.file("out.elf"))};
}

// `builder`'s file, written as in.o, copied the same way.
Copy copyAndRead(const ElfBuilder& builder, const TempDir& dir) {
    builder.write(dir.file("in.o"));
    return copyAndRead(dir.file("in.o"), dir);
}

std::string copyError(const std::string& inputPath, const std::string& outputPath) {
    try {
        copyAndFinish(inputPath, outputPath);
    } catch (const common::InputError& e) {
        return e.what();
    }
    return "";
}

// Counts through Linux's /proc. The directory iterator holds a descriptor of its own while it
// counts, in each call alike, so the number is only good for comparison with that of another call.
std::size_t openDescriptorCount() {
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

// Header fields that the copy keeps; offsets and sizes are libelf's layout.
void expectSameKeptFields(const GElf_Shdr& out, const GElf_Shdr& in, const std::string& name) {
    // sh_addr, sh_offset and sh_size are left out on purpose: the copy clears the address of
    // .text, empties some sections, and leaves the layout to libelf. The trace puts the section's
    // name into the failure message.
    SCOPED_TRACE(name);
    EXPECT_EQ(out.sh_name, in.sh_name);
    EXPECT_EQ(out.sh_type, in.sh_type);
    EXPECT_EQ(out.sh_flags, in.sh_flags);
    EXPECT_EQ(out.sh_link, in.sh_link);
    EXPECT_EQ(out.sh_info, in.sh_info);
    EXPECT_EQ(out.sh_addralign, in.sh_addralign);
    EXPECT_EQ(out.sh_entsize, in.sh_entsize);
}

const Bytes textBytes = countingBytes(0x20, 0x90);
// A string table starts with a null byte, so that offset 0 is the empty name; "main" follows at
// offset 1 with its own terminator, six bytes in all.
const Bytes strtabBytes = {0, 'm', 'a', 'i', 'n', 0};

// The six sections of a plain object without program headers; .shstrtab is
// added by the builder.
ElfBuilder plainObject(bool withText, GElf_Half type = ET_REL, int elfClass = ELFCLASS64) {
    // Sections are numbered in the order they are added, from 1. Anything inserted here shifts the
    // numbers that the symbol table's link and the tests that patch headers by index rely on.
    ElfBuilder builder;
    builder.type(type).elfClass(elfClass);
    // The symbol table must link to .strtab by index: .text, .debug_info, .debug_abbrev and
    // .symtab come before it, which makes it 5, or 4 when .text is left out.
    GElf_Word strtab = withText ? 5 : 4;
    if (withText)
        builder.section(ElfSection(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, 0, 16, textBytes));
    builder.section(ElfSection(".debug_info", SHT_PROGBITS, 0, 0, 0, 1, countingBytes(11)))
        .section(ElfSection(".debug_abbrev", SHT_PROGBITS, 0, 0, 0, 1, countingBytes(5)))
        .section(ElfSection(".symtab", SHT_SYMTAB, 0, 0, 0, 8, Bytes(48, 0)).linkInfo(strtab, 1).entrySize(24))
        .section(ElfSection(".strtab", SHT_STRTAB, 0, 0, 0, 1, strtabBytes));
    return builder;
}

// The parameter is the ELF class, so the same expectations are checked for 64-bit and 32-bit
// files.
class OutputElfObject : public ::testing::TestWithParam<int> {};

TEST_P(OutputElfObject, CopiesSectionsAndMakesOneLoadSegmentOverText) {
    const int elfClass = GetParam();
    TempDir dir;
    const auto [in, out] = copyAndRead(plainObject(true, ET_DYN, elfClass), dir);
    EXPECT_EQ(out.header.e_ident[EI_CLASS], elfClass);
    EXPECT_EQ(out.header.e_type, ET_EXEC);
    EXPECT_EQ(out.header.e_machine, 182);
    EXPECT_EQ(out.header.e_shstrndx, in.header.e_shstrndx);
    EXPECT_EQ(out.header.e_phnum, 1);
    EXPECT_EQ(out.header.e_phentsize, elfClass == ELFCLASS64 ? 56 : 32);

    ASSERT_EQ(out.sections.size(), 6u);
    for (std::size_t i = 0; i < in.sections.size(); ++i) {
        EXPECT_EQ(out.sections[i].name, in.sections[i].name);
        expectSameKeptFields(out.sections[i].header, in.sections[i].header, in.sections[i].name);
    }
    const ReadSection& text = out.section(".text");
    EXPECT_EQ(text.header.sh_addr, 0u);
    EXPECT_EQ(text.bytes, textBytes);
    for (const char* emptied : {".debug_info", ".debug_abbrev", ".symtab"}) {
        EXPECT_EQ(out.section(emptied).header.sh_size, 0u) << emptied;
        EXPECT_TRUE(out.section(emptied).bytes.empty()) << emptied;
    }
    EXPECT_EQ(out.section(".strtab").bytes, strtabBytes);
    EXPECT_EQ(out.section(".shstrtab").bytes, in.section(".shstrtab").bytes);

    // The segment holds .text's bytes, where the layout put them.
    ASSERT_EQ(out.programHeaders.size(), 1u);
    const GElf_Phdr& load = out.programHeaders[0];
    EXPECT_EQ(load.p_type, PT_LOAD);
    EXPECT_EQ(load.p_flags, 0u);
    EXPECT_NE(load.p_offset, 0u);
    EXPECT_EQ(load.p_offset, text.header.sh_offset);
    EXPECT_EQ(load.p_vaddr, 0u);
    EXPECT_EQ(load.p_paddr, 0u);
    EXPECT_EQ(load.p_filesz, textBytes.size());
    EXPECT_EQ(load.p_memsz, textBytes.size());
    EXPECT_EQ(load.p_align, 16u);
}

INSTANTIATE_TEST_SUITE_P(Classes, OutputElfObject, ::testing::Values(ELFCLASS64, ELFCLASS32),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == ELFCLASS64 ? "Elf64" : "Elf32");
                         });

TEST(OutputElf, WithoutProgramHeadersANonEmptyTextIsRequired) {
    TempDir dir;
    plainObject(false).write(dir.file("notext.o"));
    ElfBuilder emptyText;
    emptyText.section(ElfSection(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 4))
        .section(ElfSection(".debug_info", SHT_PROGBITS, 0, 0, 0, 1, countingBytes(3)));
    emptyText.write(dir.file("emptytext.o"));

    for (const char* name : {"notext.o", "emptytext.o"}) {
        SCOPED_TRACE(name);
        ElfFile input(dir.file(name));
        std::size_t inputSections = 0;
        ASSERT_EQ(elf_getshdrnum(input.get(), &inputSections), 0);
        OutputElf output(dir.file("out.elf"), input.get());
        try {
            output.copyInput();
            ADD_FAILURE() << "copyInput succeeded";
        } catch (const common::InputError& e) {
            EXPECT_STREQ(e.what(), "No program header and text section size is zero!");
        }
        // Raised only after every section was copied.
        EXPECT_EQ(output.sections().size(), inputSections - 1);
    }
}

TEST(OutputElf, ProgramHeadersOfALinkedFileAreCopiedInOrder) {
    TempDir dir;
    const std::string input = fixtureDir + "/output_elf_linked.elf";
    const auto [in, out] = copyAndRead(input, dir);
    EXPECT_EQ(in.header.e_machine, EM_X86_64);
    EXPECT_EQ(out.header.e_machine, 182);
    EXPECT_EQ(out.header.e_type, ET_EXEC);
    ASSERT_EQ(in.programHeaders.size(), 3u);
    ASSERT_EQ(out.programHeaders.size(), 3u);
    EXPECT_EQ(out.header.e_phnum, 3);
    auto fields = [](const GElf_Phdr& p) {
        return std::make_tuple(p.p_type, p.p_flags, p.p_offset, p.p_vaddr, p.p_paddr, p.p_filesz, p.p_memsz,
                               p.p_align);
    };
    std::vector<GElf_Word> types;
    for (std::size_t i : {0, 2}) {
        EXPECT_EQ(fields(out.programHeaders[i]), fields(in.programHeaders[i])) << "program header " << i;
    }
    for (const GElf_Phdr& header : out.programHeaders) types.push_back(header.p_type);
    EXPECT_EQ(types, (std::vector<GElf_Word>{PT_PHDR, PT_LOAD, PT_LOAD}));
    // The segment of the code starts with .text, at its native address 0,
    // instead of with the headers before it at the front-end address.
    const GElf_Phdr& code = out.programHeaders[1];
    const GElf_Shdr& text = out.section(".text").header;
    EXPECT_EQ(fields(code), std::make_tuple(GElf_Word{PT_LOAD}, in.programHeaders[1].p_flags, text.sh_offset,
                                            GElf_Addr{0}, GElf_Addr{0}, GElf_Xword{2}, GElf_Xword{2}, GElf_Xword{8}));

    EXPECT_NE(in.section(".text").header.sh_addr, 0u);
    EXPECT_EQ(out.section(".text").header.sh_addr, 0u);
    EXPECT_EQ(out.section(".text").bytes, in.section(".text").bytes);
    EXPECT_EQ(out.section(".data").header.sh_addr, in.section(".data").header.sh_addr);
}

TEST(OutputElf, OnlyTheExactNamesTextAndSymtabAndTheDebugPrefixAreSpecial) {
    TempDir dir;
    ElfBuilder builder;
    builder.section(ElfSection(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, 0, 4, countingBytes(8)))
        .section(ElfSection(".text.kernel", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x2000, 0, 4, countingBytes(6, 1)))
        .section(ElfSection(".texts", SHT_PROGBITS, SHF_ALLOC, 0x3000, 0, 1, countingBytes(2, 2)))
        .section(ElfSection(".debug_str", SHT_PROGBITS, SHF_MERGE | SHF_STRINGS, 0, 0, 1, countingBytes(4, 3))
                     .entrySize(1))
        .section(ElfSection(".debug", SHT_PROGBITS, 0, 0, 0, 1, countingBytes(3, 4)))
        .section(ElfSection(".rela.debug_info", SHT_RELA, 0, 0, 0, 8, countingBytes(24, 5)).linkInfo(0, 4).entrySize(24))
        .section(ElfSection(".symtab.other", SHT_PROGBITS, 0, 0, 0, 1, countingBytes(5, 6)))
        .section(ElfSection(".rela.text", SHT_RELA, 0, 0, 0, 8, countingBytes(24, 7)).linkInfo(0, 1).entrySize(24));
    const auto [in, out] = copyAndRead(builder, dir);
    struct Case {
        const char* name;
        GElf_Addr addr;
        bool keepsData;
    } cases[] = {
        {".text", 0, true},          {".text.kernel", 0x2000, true}, {".texts", 0x3000, true},
        {".debug_str", 0, false},    {".debug", 0, true},            {".rela.debug_info", 0, false},
        {".symtab.other", 0, true},  {".rela.text", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadSection& section = out.section(c.name);
        EXPECT_EQ(section.header.sh_addr, c.addr);
        EXPECT_EQ(section.bytes, c.keepsData ? in.section(c.name).bytes : Bytes());
        // Of an object only .text is loaded: the segment made over it is the
        // only one, and the others' addresses are the front end's.
        GElf_Shdr expected = in.section(c.name).header;
        if (std::string(c.name) != ".text") expected.sh_flags &= ~static_cast<GElf_Xword>(SHF_ALLOC);
        expectSameKeptFields(section.header, expected, c.name);
    }
}

// Once the native code is known, the segment of a linked file's code
// reaches its end, and the load segments that lay below it move past it
// with their sections, in address order and at their alignment.
TEST(OutputElf, OtherSegmentsOfALinkedFileMovePastTheNativeCode) {
    TempDir dir;
    const std::string input = fixtureDir + "/output_elf_linked.elf";
    {
        ElfFile in(input);
        OutputElf output(dir.file("out.elf"), in.get());
        output.copyInput();
        output.coverNativeCode(0x300000);
        output.finish();
    }
    ReadElf in = readElfFile(input);
    ReadElf out = readElfFile(dir.file("out.elf"));
    ASSERT_EQ(out.programHeaders.size(), 3u);
    const GElf_Phdr& code = out.programHeaders[1];
    EXPECT_EQ(code.p_vaddr, 0u);
    EXPECT_EQ(code.p_memsz, 0x300000u);
    const uint64_t shift = 0x300000 - 0x201000;  // whole pages, past the code
    const GElf_Phdr& data = out.programHeaders[2];
    EXPECT_EQ(data.p_offset, in.programHeaders[2].p_offset);
    EXPECT_EQ(data.p_vaddr, in.programHeaders[2].p_vaddr + shift);
    EXPECT_EQ(data.p_paddr, in.programHeaders[2].p_paddr + shift);
    EXPECT_GE(data.p_vaddr, code.p_vaddr + code.p_memsz);
    EXPECT_EQ(data.p_vaddr % data.p_align, data.p_offset % data.p_align);
    EXPECT_EQ(out.section(".data").header.sh_addr, in.section(".data").header.sh_addr + shift);
    EXPECT_EQ(out.section(".text").header.sh_addr, 0u);
}

// An allocated section at 0x40 of size 0x10, then one at 0x80.
struct GapCase {
    const char* label;
    GElf_Xword firstFlags;
    bool secondNobits;
    // The first section ends at 0x40 + 0x10 = 0x50, so an offset of 0x80 leaves a hole of 0x30
    // bytes and one of 0x60 a hole of 0x10.
    GElf_Off secondOffset;
    // The hole is kept only when it is larger than this: 0x30 is above 16 but not above 64, and
    // 0x10 is not above 16. With 64, plain alignment already carries 0x50 up to 0x80.
    GElf_Xword secondAlign;
    // Zero bytes expected behind the first section's own data; 0 means that no block may be added.
    std::size_t gap;
};

// gtest finds this overload by its argument and prints the label instead of the raw bytes of the
// struct.
void PrintTo(const GapCase& c, std::ostream* os) { *os << c.label; }

class OutputElfGap : public ::testing::TestWithParam<GapCase> {};

// Looks at the copy twice: at libelf's data descriptors before anything is written, and at the
// bytes of the finished file. The first tells how the padding was added, the second that libelf
// laid it out as meant.
TEST_P(OutputElfGap, PaddingAfterAnAllocatedSectionIsKept) {
    const GapCase& c = GetParam();
    TempDir dir;
    ElfSection second(".second", SHT_PROGBITS, SHF_ALLOC, 0, c.secondOffset, c.secondAlign, countingBytes(0x20, 0x40));
    // A second section without file bytes still has an offset, so the hole before it counts like
    // any other.
    if (c.secondNobits) second.nobits(0x20);
    ElfBuilder builder;
    // .text is there because the file has no program headers; without it copyInput would end in an
    // error before the gap could be examined.
    builder.section(ElfSection(".first", SHT_PROGBITS, c.firstFlags, 0, 0x40, 16, countingBytes(0x10, 0x10)))
        .section(second)
        .section(ElfSection(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 1, countingBytes(4)));
    builder.write(dir.file("in.o"));

    ElfFile input(dir.file("in.o"));
    OutputElf output(dir.file("out.elf"), input.get());
    output.copyInput();
    Elf_Scn* first = output.sections().at(0).handle;
    // The first descriptor holds the copied bytes. Passing it back to elf_getdata gives the one
    // after it, which is the padding block, or null when there is none.
    Elf_Data* copied = elf_getdata(first, nullptr);
    ASSERT_NE(copied, nullptr);
    Elf_Data* gap = elf_getdata(first, copied);
    if (c.gap == 0) {
        EXPECT_EQ(gap, nullptr);
    } else {
        ASSERT_NE(gap, nullptr);
        EXPECT_EQ(gap->d_size, c.gap);
        // Plain bytes, so that the section grows by exactly the hole.
        EXPECT_EQ(gap->d_type, ELF_T_BYTE);
        // A larger alignment would let libelf insert bytes of its own between the two blocks, and
        // the section would outgrow the hole.
        EXPECT_EQ(gap->d_align, 1u);
        auto* bytes = static_cast<const unsigned char*>(gap->d_buf);
        EXPECT_TRUE(std::all_of(bytes, bytes + gap->d_size, [](unsigned char b) { return b == 0; }));
        // There must be one padding block and nothing behind it.
        EXPECT_EQ(elf_getdata(first, gap), nullptr);
    }
    output.finish();

    // The original 0x10 bytes followed by the zeros of the gap: 0x40 bytes in total where the gap
    // is 0x30. Where it is 0 the resize changes nothing.
    Bytes expected = countingBytes(0x10, 0x10);
    expected.resize(0x10 + c.gap, 0);
    EXPECT_EQ(readElfFile(dir.file("out.elf")).section(".first").bytes, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputElfGap,
    ::testing::Values(GapCase{"AllocatedAlign16", SHF_ALLOC, false, 0x80, 16, 0x30},
                      GapCase{"GapNotAboveAlignment", SHF_ALLOC, false, 0x80, 64, 0},
                      GapCase{"GapEqualToAlignment", SHF_ALLOC, false, 0x60, 16, 0},
                      GapCase{"NotAllocated", 0, false, 0x80, 16, 0},
                      GapCase{"BeforeNobits", SHF_ALLOC, true, 0x80, 16, 0x30},
                      // A forged offset far beyond the file must not become a huge block.
                      GapCase{"OffsetOutsideTheFile", SHF_ALLOC, true, 0x7FFFFFFF0000, 16, 0}),
    [](const ::testing::TestParamInfo<GapCase>& info) { return std::string(info.param.label); });

// Behind a section with an entry size (RELA: 0x18) a hole that is no multiple
// of it is still kept: the section grows by exactly the hole.
TEST(OutputElf, AGapBehindARelocationSectionKeepsTheLayout) {
    TempDir dir;
    ElfBuilder builder;
    builder.section(ElfSection(".rela.plt", SHT_RELA, SHF_ALLOC | SHF_INFO_LINK, 0, 0x40, 8, Bytes(0x18, 0))
                        .entrySize(0x18))
        .section(ElfSection(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0x80, 16, countingBytes(0x10)));
    const ReadElf out = copyAndRead(builder, dir).out;
    EXPECT_EQ(out.section(".rela.plt").header.sh_size, 0x40u);
    EXPECT_EQ(out.section(".text").bytes, countingBytes(0x10));
}

// Symbol tables name front-end code, so they and the relocations through
// them go: emptied where not allocated, zeroed at their size where allocated
// (the sections after them stay where the program headers say). Other
// relocations keep their bytes.
TEST(OutputElf, RelocationsThroughTheSymbolTableAreEmptied) {
    TempDir dir;
    const Bytes relocation = countingBytes(0x18);
    ElfBuilder builder;
    builder.section(ElfSection(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 16, countingBytes(0x10)))
        .section(ElfSection(".rela.text", SHT_RELA, SHF_INFO_LINK, 0, 0, 8, relocation).linkInfo(4, 1).entrySize(0x18))
        .section(ElfSection(".rela.dyn", SHT_RELA, SHF_ALLOC, 0, 0, 8, relocation).linkInfo(5, 0).entrySize(0x18))
        .section(ElfSection(".symtab", SHT_SYMTAB, 0, 0, 0, 8, countingBytes(0x30)).linkInfo(6, 1).entrySize(0x18))
        .section(ElfSection(".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, 0, 8, countingBytes(0x30)).linkInfo(6, 1).entrySize(0x18))
        .section(ElfSection(".strtab", SHT_STRTAB, 0, 0, 0, 1, Bytes(1, 0)))
        .section(ElfSection(".rela.other", SHT_RELA, 0, 0, 0, 8, relocation).entrySize(0x18));
    const ReadElf out = copyAndRead(builder, dir).out;
    EXPECT_TRUE(out.section(".rela.text").bytes.empty());
    EXPECT_TRUE(out.section(".symtab").bytes.empty());
    EXPECT_EQ(out.section(".rela.dyn").bytes, Bytes(0x18, 0));
    EXPECT_EQ(out.section(".dynsym").bytes, Bytes(0x30, 0));
    EXPECT_EQ(out.section(".dynsym").header.sh_info, 2u);  // null symbols, all local
    EXPECT_EQ(out.section(".rela.other").bytes, relocation);
}

// A linked executable: every section a segment holds keeps its file offset,
// so the copied program headers still describe the sections.
TEST(OutputElf, SectionsStayWhereTheProgramHeadersSayInALinkedExecutable) {
    LINEMAP_REQUIRE_READER("cc");
    TempDir dir;
    {
        std::ofstream source(dir.file("main.c"));
        source << "const char message[] = \"hi\";\nint main(void) { return message[0]; }\n";
    }
    const std::string command = "cc -O0 -o " + dir.file("main") + " " + dir.file("main.c") + " 2>/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto [in, out] = copyAndRead(dir.file("main"), dir);
    ASSERT_EQ(out.sections.size(), in.sections.size());
    for (std::size_t i = 0; i < in.sections.size(); ++i) {
        if ((in.sections[i].header.sh_flags & SHF_ALLOC) == 0) continue;
        EXPECT_EQ(out.sections[i].header.sh_offset, in.sections[i].header.sh_offset) << in.sections[i].name;
    }
}

// Checks the lookup against a plain linear search, with repeated names from the input as well as
// from addSection.
TEST(OutputElf, SectionIndexFindsTheFirstOfRepeatedNames) {
    TempDir dir;
    ElfFile input(fixtureDir + "/output_elf_object.o");
    OutputElf output(dir.file("out.elf"), input.get());
    output.copyInput();
    GElf_Shdr header{};
    header.sh_type = SHT_PROGBITS;
    header.sh_addralign = 1;
    // The same name twice and without data: the lookup works on the name passed in, and both
    // entries must appear in sections().
    output.addSection(header, nullptr, ".debug_frame");
    output.addSection(header, nullptr, ".debug_frame");

    const auto& sections = output.sections();
    // The reference answer: the position of the first match counted from 1, as ELF numbers
    // sections, and 0 when the name is absent.
    auto linearIndex = [&](const std::string& name) {
        for (std::size_t i = 0; i < sections.size(); ++i)
            if (sections[i].name == name) return static_cast<int32_t>(i + 1);
        return 0;
    };
    // The input itself holds two sections called .text.kernel.
    EXPECT_EQ(std::count_if(sections.begin(), sections.end(), [](const auto& s) { return s.name == ".text.kernel"; }),
              2);
    for (const auto& section : sections) {
        EXPECT_EQ(output.sectionIndex(section.name.c_str()), linearIndex(section.name)) << section.name;
        // The number returned must also be libelf's own index of that section, since other headers
        // refer to it by that number. Subtracting one is fine here because each name looked up
        // comes from the list itself.
        EXPECT_EQ(elf_ndxscn(sections[output.sectionIndex(section.name.c_str()) - 1].handle),
                  static_cast<std::size_t>(output.sectionIndex(section.name.c_str())));
    }
    // The two added sections are the last ones, so the first of them has the number size() - 1 and
    // the second size().
    EXPECT_EQ(output.sectionIndex(".debug_frame"), static_cast<int32_t>(sections.size()) - 1);
    // Near misses: the empty name, one letter short, one letter too many, other case, and a name
    // this object lacks because its section names are kept in .strtab.
    for (const char* absent : {"", ".text.kerne", ".text.kernel2", ".TEXT", ".shstrtab"})
        EXPECT_EQ(output.sectionIndex(absent), 0) << absent;
    EXPECT_EQ(output.sectionIndex(nullptr), 0);
}

TEST(OutputElf, ClangObjectKeepsRelocationsAndNamesNewSectionsThroughItsStringTable) {
    TempDir dir;
    const std::string inputPath = fixtureDir + "/output_elf_object.o";
    // libelf stores the pointer in d_buf and does not copy the bytes, so the name must still exist
    // when finish writes the file. The same holds for frameBytes below.
    static const char frameName[] = ".debug_frame";
    {
        ElfFile input(inputPath);
        OutputElf output(dir.file("out.elf"), input.get());
        EXPECT_EQ(output.sectionNameTable(), nullptr);  // no header yet
        output.copyInput();

        // What the DWARF writer does: append a name to the section-name
        // table and add a section that refers to it.
        Elf_Scn* names = output.sectionNameTable();
        ASSERT_NE(names, nullptr);
        // In this object .strtab serves as the section-name table, so the table must be found
        // through the ELF header and not by the name .shstrtab.
        EXPECT_EQ(elf_ndxscn(names), static_cast<std::size_t>(output.sectionIndex(".strtab")));
        Elf_Data* existing = elf_getdata(names, nullptr);
        ASSERT_NE(existing, nullptr);
        Elf_Data* appended = elf_newdata(names);
        ASSERT_NE(appended, nullptr);
        appended->d_buf = const_cast<char*>(frameName);
        // sizeof includes the terminating null, which the string table needs behind the name.
        appended->d_size = sizeof frameName;
        appended->d_type = ELF_T_BYTE;
        appended->d_align = 1;
        appended->d_version = EV_CURRENT;
        GElf_Shdr header{};
        // The appended block starts where the existing data end, so the old size is the new name's
        // offset: behind a table of 100 bytes the name is at 100. This holds because the block has
        // alignment 1 and gets no padding in front.
        header.sh_name = static_cast<GElf_Word>(existing->d_size);
        header.sh_type = SHT_PROGBITS;
        header.sh_addralign = 1;
        static const unsigned char frameBytes[] = {1, 2, 3, 4};
        Elf_Data frame{};
        frame.d_buf = const_cast<unsigned char*>(frameBytes);
        frame.d_size = sizeof frameBytes;
        frame.d_type = ELF_T_BYTE;
        frame.d_align = 1;
        frame.d_version = EV_CURRENT;
        output.addSection(header, &frame, frameName);
        output.finish();
    }

    ReadElf in = readElfFile(inputPath);
    ReadElf out = readElfFile(dir.file("out.elf"));
    ASSERT_EQ(out.sections.size(), in.sections.size() + 1);
    for (std::size_t i = 0; i < in.sections.size(); ++i) EXPECT_EQ(out.sections[i].name, in.sections[i].name);
    // Reading the name back through sh_name shows that the offset computed above hits the appended
    // string.
    EXPECT_EQ(out.sections.back().name, frameName);
    EXPECT_EQ(out.sections.back().bytes, (Bytes{1, 2, 3, 4}));
    // Relocations of the regenerated DWARF would apply to bytes that no longer exist.
    EXPECT_TRUE(out.section(".rela.debug_info").bytes.empty());
    EXPECT_TRUE(out.section(".debug_info").bytes.empty());
    EXPECT_TRUE(out.section(".debug_str").bytes.empty());
    EXPECT_EQ(out.section(".data").bytes, in.section(".data").bytes);

    // An independent reader accepts the file.
    std::string command = "readelf -W -S -l " + dir.file("out.elf") + " 2>&1";
    // readelf writes its warnings to the error stream; the redirection brings them into the
    // listing, where the searches below can find them.
    std::FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) listing += buffer;
    // pclose returns the exit status, so this also fails when readelf is not installed. The pipe
    // was read to its end first, or readelf could be cut off while writing.
    ASSERT_EQ(::pclose(pipe), 0) << listing;
    EXPECT_EQ(listing.find("Warning"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("readelf: Error"), std::string::npos) << listing;
    EXPECT_NE(listing.find("EXEC (Executable file)"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" .debug_frame "), std::string::npos) << listing;
    EXPECT_NE(listing.find("  LOAD "), std::string::npos) << listing;
}

TEST(OutputElf, UnreadableInputIsReportedNotCrashedOn) {
    TempDir dir;
    plainObject(true).withoutNameIndex().write(dir.file("nonames.o"));
    EXPECT_EQ(copyError(dir.file("nonames.o"), dir.file("out.elf")), "Failed to read section name.");
    test_support::writeFileBytes(dir.file("garbage.o"), Bytes(100, 0x7F));
    EXPECT_EQ(copyError(dir.file("garbage.o"), dir.file("out.elf")), "Failed to copy ELF header.");

    // Every prefix of a real object either copies or fails with a clean error.
    Bytes object = test_support::readFileBytes(fixtureDir + "/output_elf_object.o");
    for (std::size_t length = 0; length < object.size(); ++length) {
        test_support::writeFileBytes(dir.file("cut.o"), Bytes(object.begin(), object.begin() + length));
        ElfFile input(dir.file("cut.o"));
        try {
            OutputElf output(dir.file("out.elf"), input.get());
            output.copyInput();
            output.finish();
        } catch (const common::InputError&) {
        }
    }
}

// libelf would pad the output to a forged alignment: 32 GiB of zeros.
TEST(OutputElf, AForgedSectionAlignmentIsRefused) {
    TempDir dir;
    ElfBuilder builder;
    // Placed by hand: the input itself does not honour the alignment.
    builder.section(ElfSection(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0x40, 4, countingBytes(8)))
        .section(ElfSection(".rela.debug_line", SHT_RELA, 0, 0, 0x48, GElf_Xword{1} << 35, countingBytes(24)));
    builder.write(dir.file("in.o"));
    EXPECT_EQ(copyError(dir.file("in.o"), dir.file("out.elf")), "Section alignment is out of range.");
}

// Writes `value` as the little-endian 64-bit field at `offset` of `bytes`.
void patch64(Bytes& bytes, std::size_t offset, uint64_t value) {
    // Lowest byte first: 0x1122 is stored as 0x22, 0x11 and six zeros. at() throws instead of
    // writing past the end when a field offset is wrong.
    for (int i = 0; i < 8; ++i) bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t read64(const Bytes& bytes, std::size_t offset) {
    uint64_t value = 0;
    // Goes from the highest byte down, so each step shifts the earlier bytes up by eight bits:
    // 0x11, then 0x22, gives 0x1122.
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes.at(offset + i);
    return value;
}

// Where a 64-bit ELF file keeps section header `index` and program header
// `index` (e_shoff, e_shentsize; e_phoff, e_phentsize).
std::size_t sectionHeaderAt(const Bytes& elf, std::size_t index) {
    // The shift binds tighter than the or, so the two bytes form a little-endian 16-bit entry
    // size. At 64 bytes an entry, section 2 has its header 128 bytes behind the table's start;
    // index 0 is the null section.
    return read64(elf, 0x28) + index * (elf.at(0x3a) | elf.at(0x3b) << 8);
}
std::size_t programHeaderAt(const Bytes& elf, std::size_t index) {
    // The same reckoning for segments, except that index 0 is already a real program header.
    return read64(elf, 0x20) + index * (elf.at(0x36) | elf.at(0x37) << 8);
}

// Headers that name more bytes than the input file holds: copied as they
// are, a .text size became the made load segment's size (2^62 bytes), and
// a copied segment named bytes that are not there.
TEST(OutputElf, HeadersThatRunPastTheInputFileAreRefused) {
    TempDir dir;
    plainObject(true).write(dir.file("object.o"));  // .text is section 1
    const Bytes object = test_support::readFileBytes(dir.file("object.o"));
    const Bytes linked = test_support::readFileBytes(fixtureDir + "/output_elf_linked.elf");
    // Offsets of the fields within Elf64_Shdr and Elf64_Phdr. Added to a header's position they
    // give the place in the file to patch.
    constexpr std::size_t shSize = 0x20;
    constexpr std::size_t shOffset = 0x18;
    constexpr std::size_t pFilesz = 0x20;
    struct Case {
        const char* what;
        // A reference, so the two byte vectors above must outlive the table; the loop patches a
        // copy and leaves them intact for the next case.
        const Bytes& input;
        std::size_t field;
        uint64_t value;
        const char* error;
    };
    // The limit is tested on both sides. With a file of 1000 bytes and .text at 64, a size of 936
    // ends exactly at the file's end and is copied, while 937 is refused. Moving .debug_info to
    // the end of the file leaves its 11 bytes wholly outside. Segment 1 of the linked file is its
    // first PT_LOAD, behind PT_PHDR.
    const Case cases[] = {
        {".text of 2^62 bytes", object, sectionHeaderAt(object, 1) + shSize, uint64_t{1} << 62,
         "Section runs past the end of the input file."},
        {".text one byte longer than the file", object, sectionHeaderAt(object, 1) + shSize,
         object.size() - read64(object, sectionHeaderAt(object, 1) + shOffset) + 1,
         "Section runs past the end of the input file."},
        {".text exactly to the end of the file", object, sectionHeaderAt(object, 1) + shSize,
         object.size() - read64(object, sectionHeaderAt(object, 1) + shOffset), ""},
        {".debug_info at an offset past the file", object, sectionHeaderAt(object, 2) + shOffset,
         object.size(), "Section runs past the end of the input file."},
        {"a load segment of 2^40 bytes", linked, programHeaderAt(linked, 1) + pFilesz, uint64_t{1} << 40,
         "Segment runs past the end of the input file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes forged = c.input;
        patch64(forged, c.field, c.value);
        test_support::writeFileBytes(dir.file("forged.o"), forged);
        EXPECT_EQ(copyError(dir.file("forged.o"), dir.file("out.elf")), c.error);
    }

    // A .text without bytes in the file, however large, gives the made
    // segment nothing to cover.
    ElfBuilder nobitsText;
    // A NOBITS section takes no room in the file, so its size is not held against the file's
    // length; the error is the one for an empty .text.
    nobitsText.section(ElfSection(".text", SHT_NOBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 16).nobits(uint64_t{1} << 62));
    nobitsText.write(dir.file("nobits.o"));
    EXPECT_EQ(copyError(dir.file("nobits.o"), dir.file("out.elf")), "No program header and text section size is zero!");
}

// Many tiny sections at a large alignment, placed by hand one after the
// other: libelf would pad each to its alignment, 1000 sections at 1 MiB
// making a 1 GB file of a few kilobytes. The same sections at 4 KiB give
// a 4 MB file, which is allowed.
TEST(OutputElf, AlignmentPaddingFarBeyondTheInputIsRefused) {
    struct Case {
        GElf_Xword alignment;
        const char* error;
    };
    for (const Case& c : {Case{GElf_Xword{1} << 20, "Section alignments would pad the output far beyond the input."},
                          Case{GElf_Xword{1} << 12, ""}}) {
        SCOPED_TRACE(c.alignment);
        TempDir dir;
        ElfBuilder builder;
        builder.section(ElfSection(".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0x40, 4, countingBytes(8)));
        for (GElf_Off i = 0; i < 1000; ++i) {
            // One byte each at consecutive offsets from 0x48, right behind .text, so the input
            // itself contains none of the padding its headers ask for.
            builder.section(ElfSection(".pad" + std::to_string(i), SHT_PROGBITS, SHF_ALLOC, 0, 0x48 + i, c.alignment,
                                       countingBytes(1)));
        }
        builder.write(dir.file("in.o"));
        EXPECT_EQ(copyError(dir.file("in.o"), dir.file("out.elf")), c.error);
        if (*c.error == '\0') {
            // 1000 sections at 4 KiB take 4,096,000 bytes, which leaves room for the headers below
            // the limit of 5,242,880.
            EXPECT_LT(std::filesystem::file_size(dir.file("out.elf")), 5u << 20);
        }
    }
}

TEST(OutputElf, CreatingInAMissingDirectoryFails) {
    TempDir dir;
    ElfFile input(fixtureDir + "/output_elf_object.o");
    try {
        OutputElf output(dir.file("missing/out.elf"), input.get());
        ADD_FAILURE() << "created";
    } catch (const common::EnvironmentError& e) {
        EXPECT_STREQ(e.what(), "Error creating output file.");
    }
}

TEST(OutputElf, NothingStaysOpenWhenTheOutputIsAbandonedOrCannotBeWritten) {
    TempDir dir;
    ElfFile input(fixtureDir + "/output_elf_object.o");
    const std::size_t before = openDescriptorCount();
    {
        OutputElf output(dir.file("abandoned.elf"), input.get());
        output.copyInput();
        EXPECT_EQ(output.path(), dir.file("abandoned.elf"));
        EXPECT_GT(openDescriptorCount(), before);
    }
    EXPECT_EQ(openDescriptorCount(), before);
    EXPECT_EQ(::unlink(dir.file("abandoned.elf").c_str()), 0);

    {
        OutputElf output(dir.file("broken.elf"), input.get());
        output.copyInput();
        // libelf refuses an alignment that is not a power of two at layout.
        static unsigned char byte = 0;
        Elf_Data bad{};
        bad.d_buf = &byte;
        bad.d_size = 1;
        bad.d_type = ELF_T_BYTE;
        bad.d_align = 3;
        bad.d_version = EV_CURRENT;
        GElf_Shdr header{};
        header.sh_type = SHT_PROGBITS;
        header.sh_addralign = 4;
        output.addSection(header, &bad, ".bad");
        try {
            output.finish();
            ADD_FAILURE() << "written";
        } catch (const common::EnvironmentError& e) {
            EXPECT_STREQ(e.what(), "Failed to write output ELF.");
        }
        EXPECT_EQ(output.elf(), nullptr);
        EXPECT_EQ(openDescriptorCount(), before);
    }
    EXPECT_EQ(::unlink(dir.file("broken.elf").c_str()), 0);
}

// The zeros that several files of one input share: a block that is large
// enough serves again, a larger room gets a block of its own, and what an
// earlier file points to stays mapped and zero until the zeros go.
TEST(OutputElfZeros, ABlockServesAgainAndEarlierOnesStay) {
    dwarf_output::ZeroBytes zeros;
    const unsigned char* first = zeros.atLeast(4096);
    EXPECT_EQ(zeros.atLeast(100), first);
    const unsigned char* larger = zeros.atLeast(std::size_t{3} << 20);
    EXPECT_NE(larger, first);
    EXPECT_EQ(zeros.atLeast(4097), larger);
    EXPECT_EQ(std::count(first, first + 4096, 0), 4096);
    EXPECT_EQ(std::count(larger, larger + (std::size_t{3} << 20), 0), std::ptrdiff_t{3} << 20);
}

}  // namespace
