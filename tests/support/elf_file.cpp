/*
 * Opens a file for reading with a libelf handle on top; the destructor ends the handle before
 * closing the descriptor it uses.
 */
#include "support/elf_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {

ElfFile::ElfFile(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open " + path);
    (void)elf_version(EV_CURRENT);
    elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
}

ElfFile::~ElfFile() {
    elf_end(elf_);
    ::close(fd_);
}

}  // namespace test_support
