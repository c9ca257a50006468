// Small little-endian ELF files (64-bit unless asked otherwise) with exactly the section headers and
// file offsets a test asks for, written with libelf under ELF_F_LAYOUT. A
// ".shstrtab" holding every section name is appended as the last section.
#pragma once

#include <gelf.h>

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

struct ElfSection {
    // `offset` 0 places the section after the previous one, aligned.
    ElfSection(std::string name, GElf_Word type, GElf_Xword flags, GElf_Addr addr, GElf_Off offset,
               GElf_Xword align, std::vector<unsigned char> bytes = {});
    // An SHT_NOBITS section of `size` bytes, none of them in the file.
    ElfSection& nobits(GElf_Xword size);
    ElfSection& linkInfo(GElf_Word sectionLink, GElf_Word sectionInfo);
    ElfSection& entrySize(GElf_Xword size);

    std::string name;
    GElf_Word type;
    GElf_Xword flags;
    GElf_Addr addr;
    GElf_Off offset;
    GElf_Xword align;
    std::vector<unsigned char> bytes;
    GElf_Xword nobitsSize = 0;
    GElf_Word link = 0;
    GElf_Word info = 0;
    GElf_Xword entsize = 0;
};

class ElfBuilder {
public:
    ElfBuilder& type(GElf_Half elfType);
    ElfBuilder& elfClass(int elfClass);
    ElfBuilder& section(ElfSection section);
    // e_shstrndx 0: no section has a readable name.
    ElfBuilder& withoutNameIndex();
    // Throws std::runtime_error when libelf refuses the layout.
    void write(const std::string& path) const;

private:
    GElf_Half type_ = ET_REL;
    int class_ = ELFCLASS64;
    bool nameIndex_ = true;
    std::vector<ElfSection> sections_;
};

// Bytes 0, 1, 2, ... of the given length, so copies can be told apart.
std::vector<unsigned char> countingBytes(std::size_t size, unsigned char first = 0);

}  // namespace test_support
