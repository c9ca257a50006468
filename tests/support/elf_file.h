// An ELF file opened read-only with libelf for the life of the object. The
// handle is null when libelf cannot open the file at all.
#pragma once

#include <libelf.h>

#include <string>
#include <vector>

namespace test_support {

class ElfFile {
public:
    // Throws std::runtime_error when the file itself cannot be opened.
    explicit ElfFile(const std::string& path);
    ~ElfFile();
    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;

    Elf* get() const { return elf_; }

private:
    int fd_ = -1;
    Elf* elf_ = nullptr;
};

struct SectionBytes {
    std::string name;
    std::vector<unsigned char> bytes;  // all data descriptors, in order
};

// Every section after the null one, in order; empty when `elf` has no
// readable section headers.
std::vector<SectionBytes> sectionsOf(Elf* elf);

}  // namespace test_support
