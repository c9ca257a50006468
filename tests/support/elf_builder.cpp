/*
 * Collects section descriptions through chained setters and writes them out as an ELF file at
 * chosen offsets. Nothing touches the disk until write, which works on a copy of the sections, so
 * one builder can write several files. It first builds the name table, then creates the sections
 * while a cursor tracks the end of the file contents, and fills in the ELF header last, because
 * the header table's place depends on where that cursor stops.
 */
#include "support/elf_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "dwarf_input/input_handles.h"
#include "dwarf_output/output_elf.h"

namespace test_support {
namespace {

// An alignment of 0 or 1 means none, which also avoids dividing by zero. For example, 0x41 aligned
// to 8 gives 0x48.
GElf_Off alignUp(GElf_Off value, GElf_Xword align) { return align <= 1 ? value : (value + align - 1) / align * align; }

struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
};

// Turns a failed step into an exception naming it; -1 asks libelf for its most recent error.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("ElfBuilder: ") + what + ": " + elf_errmsg(-1));
}

}  // namespace

ElfSection::ElfSection(std::string sectionName, GElf_Word sectionType, GElf_Xword sectionFlags, GElf_Addr address,
                       GElf_Off fileOffset, GElf_Xword alignment, std::vector<unsigned char> contents)
    : name(std::move(sectionName)),
      type(sectionType),
      flags(sectionFlags),
      addr(address),
      offset(fileOffset),
      align(alignment),
      bytes(std::move(contents)) {}

ElfSection& ElfSection::nobits(GElf_Xword size) {
    // The size is kept apart from the bytes, since write has to record a length without having
    // contents.
    type = SHT_NOBITS;
    nobitsSize = size;
    bytes.clear();
    return *this;
}

ElfSection& ElfSection::linkInfo(GElf_Word sectionLink, GElf_Word sectionInfo) {
    link = sectionLink;
    info = sectionInfo;
    return *this;
}

ElfSection& ElfSection::entrySize(GElf_Xword size) {
    entsize = size;
    return *this;
}

ElfBuilder& ElfBuilder::type(GElf_Half elfType) {
    type_ = elfType;
    return *this;
}

ElfBuilder& ElfBuilder::elfClass(int elfClass) {
    class_ = elfClass;
    return *this;
}

ElfBuilder& ElfBuilder::section(ElfSection section) {
    // Order matters to linkInfo: the first section added gets index 1, as ELF reserves index 0.
    sections_.push_back(std::move(section));
    return *this;
}

ElfBuilder& ElfBuilder::withoutNameIndex() {
    nameIndex_ = false;
    return *this;
}

void ElfBuilder::write(const std::string& path) const {
    std::vector<ElfSection> all = sections_;
    ElfSection names(".shstrtab", SHT_STRTAB, 0, 0, 0, 1);
    // The leading zero byte makes offset 0 the empty name. With ".text" first, its name is at 1
    // and the next at 7.
    names.bytes.push_back(0);
    std::vector<GElf_Word> nameOffsets;
    all.push_back(names);
    // The name table is itself the last element, so its own name is added too. The vector must not
    // grow in this loop, or the reference would dangle.
    for (ElfSection& section : all) {
        nameOffsets.push_back(static_cast<GElf_Word>(all.back().bytes.size()));
        all.back().bytes.insert(all.back().bytes.end(), section.name.begin(), section.name.end());
        all.back().bytes.push_back(0);
    }

    (void)elf_version(EV_CURRENT);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    check(fd >= 0, "open");
    // Declared before the libelf handle and so destroyed after it, keeping the descriptor open
    // while the handle exists.
    Closer closer{fd};
    dwarf_info::ElfHandle elf(elf_begin(fd, ELF_C_WRITE, nullptr));
    check(elf != nullptr, "elf_begin");
    check(gelf_newehdr(elf.get(), class_) != nullptr, "gelf_newehdr");

    GElf_Off cursor = gelf_fsize(elf.get(), ELF_T_EHDR, 1, EV_CURRENT);  // after the ELF header
    for (std::size_t i = 0; i < all.size(); ++i) {
        const ElfSection& section = all[i];
        Elf_Scn* scn = elf_newscn(elf.get());
        check(scn != nullptr, "elf_newscn");
        bool nobits = section.type == SHT_NOBITS;
        Elf_Data* data = dwarf_output::addDataBlock(
            scn, dwarf_output::dataBlock(nobits ? nullptr : section.bytes.data(),
                                         nobits ? section.nobitsSize : section.bytes.size()));
        check(data != nullptr, "elf_newdata");

        GElf_Shdr shdr{};
        check(gelf_getshdr(scn, &shdr) != nullptr, "gelf_getshdr");
        shdr.sh_name = nameOffsets[i];
        shdr.sh_type = section.type;
        shdr.sh_flags = section.flags;
        shdr.sh_addr = section.addr;
        // An explicit offset is used as given, without aligning. Otherwise, if the cursor is at 74
        // and the alignment is 4, the section goes to 76.
        shdr.sh_offset = section.offset != 0 ? section.offset : alignUp(cursor, section.align);
        shdr.sh_size = data->d_size;
        shdr.sh_link = section.link;
        shdr.sh_info = section.info;
        shdr.sh_addralign = section.align;
        shdr.sh_entsize = section.entsize;
        check(gelf_update_shdr(scn, &shdr) != 0, "gelf_update_shdr");
        // A NOBITS section takes no file space, so the next one may start at the same offset.
        if (!nobits) cursor = shdr.sh_offset + shdr.sh_size;
    }

    GElf_Ehdr ehdr{};
    check(gelf_getehdr(elf.get(), &ehdr) != nullptr, "gelf_getehdr");
    ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
    ehdr.e_type = type_;
    ehdr.e_machine = class_ == ELFCLASS64 ? EM_X86_64 : EM_386;
    ehdr.e_version = EV_CURRENT;
    ehdr.e_shoff = alignUp(cursor, 8);
    ehdr.e_shentsize = static_cast<GElf_Half>(gelf_fsize(elf.get(), ELF_T_SHDR, 1, EV_CURRENT));
    // The name table is last, and index 0 is reserved, so its index equals the number of sections
    // here.
    ehdr.e_shstrndx = nameIndex_ ? static_cast<GElf_Half>(all.size()) : SHN_UNDEF;
    check(gelf_update_ehdr(elf.get(), &ehdr) != 0, "gelf_update_ehdr");
    // Without this flag elf_update would compute its own layout and discard the offsets set above.
    elf_flagelf(elf.get(), ELF_C_SET, ELF_F_LAYOUT);
    check(elf_update(elf.get(), ELF_C_WRITE) >= 0, "elf_update");
}

std::vector<unsigned char> countingBytes(std::size_t size, unsigned char first) {
    std::vector<unsigned char> bytes(size);
    // Values wrap after 255: starting at 254, four bytes are 254, 255, 0, 1.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<unsigned char>(first + i);
    return bytes;
}

}  // namespace test_support
