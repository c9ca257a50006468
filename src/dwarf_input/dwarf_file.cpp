#include "dwarf_input/dwarf_file.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include <gelf.h>

#include "common/errors.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/shared_library_state.h"
#include "platform/platform.h"

namespace dwarf_info {

DwarfFile::DwarfFile(const std::string& path) {
    file_.reset(platform::openInputFile(path));
    if (!file_) throw common::EnvironmentError(messages::cannotOpenInput);
    struct stat status {};
    if (fstat(fileno(file_.get()), &status) == 0 && status.st_size > 0) size_ = static_cast<uint64_t>(status.st_size);
    startLibelf();
    elf_.reset(elf_begin(fileno(file_.get()), ELF_C_READ, nullptr));
    if (!elf_) throw BadDwarf(messages::dwarfInitFailed);
}

Dwarf_Die nextUnitRoot(Dwarf_Debug debug, const char* failureText) {
    Dwarf_Error error = nullptr;
    Dwarf_Unsigned headerLength = 0;
    Dwarf_Half version = 0;
    Dwarf_Off abbreviationOffset = 0;
    Dwarf_Half addressSize = 0;
    Dwarf_Half lengthSize = 0;
    Dwarf_Half extensionSize = 0;
    Dwarf_Sig8 signature{};
    Dwarf_Unsigned typeOffset = 0;
    Dwarf_Unsigned nextHeader = 0;
    Dwarf_Half unitType = 0;
    // libdwarf keeps the position in the instance: each call moves on to the next header of
    // .debug_info, so the units can be walked only once per pass.
    const int result = dwarf_next_cu_header_d(debug, true, &headerLength, &version, &abbreviationOffset,
                                              &addressSize, &lengthSize, &extensionSize, &signature, &typeOffset,
                                              &nextHeader, &unitType, &error);
    if (result == DW_DLV_NO_ENTRY) return nullptr;
    requireOk(result, error, failureText);
    Dwarf_Die root = nullptr;
    // A null DIE asks for the first DIE of the header just read, so this must follow that call. A
    // unit without a root DIE throws as well.
    requireOk(dwarf_siblingof_b(debug, nullptr, true, &root, &error), error, failureText);
    return root;
}

namespace {

// libelf says only that it cannot read a file cut short, or takes a cut
// header for no ELF file at all; the file's own header says how far it
// should reach.
void requireWhole(Elf* elf, uint64_t size) {
    std::size_t rawSize = 0;
    const char* raw = elf_rawfile(elf, &rawSize);
    if (raw == nullptr || rawSize < SELFMAG || std::memcmp(raw, ELFMAG, SELFMAG) != 0) {
        throw BadDwarf(messages::notAnElf);
    }
    const uint64_t headerSize = rawSize > EI_CLASS && raw[EI_CLASS] == ELFCLASS64 ? 64 : 52;
    const auto truncated = [size](const char* part, uint64_t end) {
        return BadDwarf("ELF file truncated at byte " + std::to_string(size) + ": " + part + " would end at byte " +
                        std::to_string(end) + ".");
    };
    GElf_Ehdr header{};
    if (elf_kind(elf) != ELF_K_ELF || size < headerSize || gelf_getehdr(elf, &header) == nullptr) {
        throw truncated("its header", headerSize);
    }
    const uint64_t tableSize = uint64_t{header.e_shnum} * header.e_shentsize;
    if (header.e_shoff > size || tableSize > size - header.e_shoff) {
        throw truncated("its section headers", header.e_shoff + tableSize);
    }
}

}  // namespace

void DwarfFile::initDwarf(const std::string& failureText, const std::string& noDwarfText) {
    // libdwarf's words for these are codes: say what is wrong instead.
    requireWhole(elf_.get(), size_);
    // libdwarf reads big-endian DWARF, but everything we write is
    // little-endian under the input's own header, which no reader accepts.
    const char* ident = elf_getident(elf_.get(), nullptr);
    if (ident == nullptr || ident[EI_DATA] != ELFDATA2LSB) throw BadDwarf(messages::notLittleEndian);
    Dwarf_Debug opened = nullptr;
    Dwarf_Error error = nullptr;
    int result = DW_DLV_ERROR;
    {
        // The one libdwarf call that touches process-wide state.
        std::lock_guard<std::mutex> starting(instanceStartLock());
        result = dwarf_elf_init(elf_.get(), DW_DLC_READ, nullptr, nullptr, &opened, &error);
    }
    if (result == DW_DLV_ERROR) {
        // No instance exists to own this error object, so it is freed here.
        BadDwarf failure = libdwarfFailure(failureText, error);
        dwarf_dealloc(nullptr, error, DW_DLA_ERROR);
        throw failure;
    }
    if (result == DW_DLV_NO_ENTRY) throw NoDwarf(noDwarfText);
    debug_.reset(opened);
}

}  // namespace dwarf_info
