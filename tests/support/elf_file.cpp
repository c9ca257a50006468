/*
 * Opens an ELF file through libelf and copies out section names and raw bytes. ElfFile owns the
 * descriptor and the handle; sectionsOf only borrows a handle, and its copies outlive it.
 */
#include "support/elf_file.h"

#include <fcntl.h>
#include <gelf.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

ElfFile::ElfFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    (void)elf_version(EV_CURRENT);
    // elf_begin needs the elf_version call before it. A null handle is kept, and sectionsOf turns
    // it into an empty list.
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
}

ElfFile::~ElfFile() {
    // The handle goes first, as it works on the descriptor.
    elf_end(elf_);
    ::close(fd_);
}

std::vector<SectionBytes> sectionsOf(Elf* elf) {
    std::vector<SectionBytes> sections;
    std::size_t names = 0;
    if (elf == nullptr || elf_getshdrstrndx(elf, &names) != 0) return sections;
    for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr header;
        if (gelf_getshdr(scn, &header) == nullptr) continue;
        const char* name = elf_strptr(elf, names, header.sh_name);
        SectionBytes section{name != nullptr ? name : "<unnamed>", {}};
        for (Elf_Data* data = elf_rawdata(scn, nullptr); data != nullptr; data = elf_rawdata(scn, data)) {
            // A section without file bytes, such as SHT_NOBITS, is still listed, with empty bytes.
            if (data->d_buf == nullptr) continue;
            const auto* begin = static_cast<const unsigned char*>(data->d_buf);
            section.bytes.insert(section.bytes.end(), begin, begin + data->d_size);
        }
        sections.push_back(std::move(section));
    }
    return sections;
}

}  // namespace test_support
