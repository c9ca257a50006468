#include "dwarf_output/output_elf.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/platform.h"

namespace dwarf_output {

bool claimThreadState() noexcept {
    // Below the allocator's mmap threshold, so that the block given back
    // stays in this thread's arena for the C library's small allocations.
    // Not requireAddressSpace: its std::bad_alloc would be the first
    // exception.
    static void* volatile room = nullptr;
    room = std::malloc(64 * 1024);
    if (room == nullptr) return false;
    std::free(room);
    room = nullptr;
    // Declared pure: the result is read, or the call could go.
    if (std::uncaught_exceptions() < 0) return false;
    (void)elf_errno();
    return true;
}

namespace {

namespace msg = output_elf_messages;

// The machine the finalized kernel code runs on.
constexpr GElf_Half outputMachine = 182;

constexpr char dwarfPrefix[] = ".debug_";
constexpr std::size_t dwarfPrefixLength = sizeof dwarfPrefix - 1;
constexpr char textName[] = ".text";
constexpr char symtabName[] = ".symtab";

// Far above any real section's alignment (pages are at most 64 KiB).
constexpr GElf_Xword maxSectionAlignment = GElf_Xword{1} << 20;

// What libelf's layout may add in alignment padding beyond the input's own
// size: an input that honours its alignments holds its padding already, so
// only forged alignments (many tiny sections at 1 MiB) come near this.
constexpr uint64_t paddingAllowance = uint64_t{64} << 20;

// Whether [offset, offset + size) lies inside the input file. libelf knows
// the file's size but exposes it only this way: a chunk, even an empty one,
// exists only within the file; an empty one costs no read.
bool liesInInput(Elf* input, uint64_t offset, uint64_t size) {
    if (offset > std::numeric_limits<uint64_t>::max() - size) return false;
    const uint64_t end = offset + size;
    if (end > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    return elf_getdata_rawchunk(input, static_cast<int64_t>(end), 0, ELF_T_BYTE) != nullptr;
}

bool isDwarfSection(const std::string& name) { return name.compare(0, dwarfPrefixLength, dwarfPrefix) == 0; }

// Relocations of the input's DWARF point into bytes that are regenerated, and
// at symbols of the emptied symbol table; readers that apply them would
// corrupt the new DWARF or refuse it.
bool isDwarfRelocationSection(const std::string& name) {
    for (const char* prefix : {".rel", ".rela"}) {
        const std::size_t length = std::strlen(prefix);
        if (name.compare(0, length, prefix) == 0 && isDwarfSection(name.substr(length))) return true;
    }
    return false;
}

// Relocations, hash tables and symbol versions of an emptied symbol table
// index symbols that are gone; readers refuse them (and the rest of the file
// with them).
bool relocatesThroughSymbolTable(const GElf_Shdr& header, const std::vector<bool>& isSymbolTable) {
    switch (header.sh_type) {
    case SHT_REL:
    case SHT_RELA:
    case SHT_HASH:
    case SHT_GNU_HASH:
    case SHT_GNU_versym:
        return header.sh_link < isSymbolTable.size() && isSymbolTable[header.sh_link];
    default:
        return false;
    }
}

// Zero bytes to append to the section before `next` (0: none). The file
// offsets of an allocated section and the next one may leave room that is
// more than alignment padding; the output keeps that room inside the
// allocated section. Room that would reach past what is known of the input
// file is not kept, so a forged offset cannot make us allocate and write
// arbitrary amounts of zeros.
uint64_t gapBefore(const GElf_Shdr& next, const GElf_Shdr& previous, const Elf_Data* previousData,
                   uint64_t knownInputSize) {
    if (previousData == nullptr || (previous.sh_flags & SHF_ALLOC) == 0) return 0;
    if (next.sh_offset > knownInputSize || previous.sh_offset > next.sh_offset ||
        next.sh_offset - previous.sh_offset <= previous.sh_size)
        return 0;
    uint64_t gap = next.sh_offset - previous.sh_offset - previous.sh_size;
    return gap > next.sh_addralign ? gap : 0;
}

}  // namespace

void OutputElf::MemoryFreer::operator()(unsigned char* bytes) const { std::free(bytes); }

OutputElf::OutputElf(const std::string& path, Elf* inputElf) : path_(path), inputElf_(inputElf) {
    // The merge driver has created the file exclusively; this opens that
    // file without following a link or blocking on a FIFO planted there.
    file_.reset(platform::openOutputFile(path));
    if (!file_) throw std::logic_error(msg::createFile);
    // Harmless when the input side has already set the version; required
    // when this is libelf's first use in the process.
    (void)elf_version(EV_CURRENT);
    elf_.reset(elf_begin(platform::fileDescriptor(file_.get()), ELF_C_WRITE, nullptr));
    if (!elf_) {
        // The file is ours now (opened as a lone regular file and emptied);
        // nothing the caller could clean up is left of a half-made output.
        file_.reset();
        platform::removeFile(path.c_str());
        throw std::logic_error(msg::createElf);
    }
    // A gap block grows a section by the hole the input left behind it, which
    // need not be a multiple of the section's entry size (a RELA section
    // before a page-aligned one).
    (void)elf_flagelf(elf_.get(), ELF_C_SET, ELF_F_PERMISSIVE);
}

void OutputElf::copyInput() {
    if (gelf_newehdr(elf_.get(), gelf_getclass(inputElf_)) == nullptr) throw std::logic_error(msg::copyElfHeader);
    GElf_Ehdr header;
    if (gelf_getehdr(inputElf_, &header) == nullptr) throw std::logic_error(msg::copyElfHeader);
    header.e_type = ET_EXEC;
    header.e_machine = outputMachine;

    GElf_Xword textSize = 0;
    GElf_Xword textAlign = 0;
    copySections(header, textSize, textAlign);
    copyProgramHeaders(header, textSize, textAlign);

    if (gelf_update_ehdr(elf_.get(), &header) == 0) throw std::logic_error(msg::copyElfHeader);
}

void OutputElf::copySections(const GElf_Ehdr& inputHeader, GElf_Xword& textSize, GElf_Xword& textAlign) {
    std::size_t count = 0;
    if (elf_getshdrnum(inputElf_, &count) != 0) throw std::logic_error(msg::readSectionHeader);
    std::size_t nameTable = 0;
    if (elf_getshdrstrndx(inputElf_, &nameTable) != 0) throw std::logic_error(msg::readSectionName);

    // libelf refuses section headers and section bytes that lie outside the
    // input file, so the ends of those it has read bound the file's size.
    uint64_t knownInputSize = 0;
    const std::size_t headerTableSize = gelf_fsize(inputElf_, ELF_T_SHDR, count, EV_CURRENT);
    if (inputHeader.e_shoff <= std::numeric_limits<uint64_t>::max() - headerTableSize)
        knownInputSize = inputHeader.e_shoff + headerTableSize;
    const std::vector<bool> isSymbolTable = symbolTableSections(count, nameTable);
    GElf_Shdr previous{};
    Elf_Data* previousData = nullptr;
    Elf_Scn* previousOutput = nullptr;
    // The most padding libelf's layout can put before the copied sections.
    uint64_t worstPadding = 0;
    for (std::size_t index = 1; index < count; ++index) {
        Elf_Scn* section = elf_getscn(inputElf_, index);
        GElf_Shdr shdr;
        if (section == nullptr || gelf_getshdr(section, &shdr) == nullptr)
            throw std::logic_error(msg::readSectionHeader);
        // libelf pads the output to every section's alignment, so a forged
        // one would have it write gigabytes of padding.
        if (shdr.sh_addralign > maxSectionAlignment) throw std::logic_error(msg::sectionAlignment);
        if (shdr.sh_addralign > 1) worstPadding += shdr.sh_addralign - 1;
        // A size the file does not hold would become the output's load
        // segment or, for a section libelf cannot read, vanish silently.
        if (shdr.sh_type != SHT_NOBITS && shdr.sh_size != 0 && !liesInInput(inputElf_, shdr.sh_offset, shdr.sh_size))
            throw std::logic_error(msg::sectionPastFile);
        // Null when the section has no bytes or they cannot be read; the
        // section is then copied without data.
        Elf_Data* data = elf_getdata(section, nullptr);
        const char* rawName = elf_strptr(inputElf_, nameTable, shdr.sh_name);
        if (rawName == nullptr) throw std::logic_error(msg::readSectionName);
        std::string name(rawName);

        const bool symbolic = isSymbolTable[index] || relocatesThroughSymbolTable(shdr, isSymbolTable);
        if (isDwarfSection(name) || isDwarfRelocationSection(name) || symbolic) {
            // DWARF is regenerated; the symbols (static and dynamic alike)
            // would name front-end code where the native code now lies.
            // An allocated one keeps its size in zeros, so that the sections
            // after it stay where the program headers say; a symbol table of
            // null symbols holds only local ones.
            const bool zeroed = symbolic && (shdr.sh_flags & SHF_ALLOC) != 0 && data != nullptr &&
                                shdr.sh_type != SHT_NOBITS && shdr.sh_size != 0;
            GElf_Shdr kept = shdr;
            if (zeroed && isSymbolTable[index] && shdr.sh_entsize != 0)
                kept.sh_info = static_cast<GElf_Word>(shdr.sh_size / shdr.sh_entsize);
            addSection(kept, nullptr, name);
            if (zeroed) addGapBlock(sections_.back().handle, shdr.sh_size);
        } else if (name == textName) {
            GElf_Shdr text = shdr;
            text.sh_addr = 0;
            addSection(text, data, name);
            // Without bytes in the file it gives the load segment nothing.
            textSize = shdr.sh_type == SHT_NOBITS ? 0 : shdr.sh_size;
            textAlign = shdr.sh_addralign;
        } else {
            addSection(shdr, data, name);
        }

        if (data != nullptr && shdr.sh_type != SHT_NOBITS && shdr.sh_size != 0)
            knownInputSize = std::max(knownInputSize, shdr.sh_offset + shdr.sh_size);
        if (uint64_t gap = gapBefore(shdr, previous, previousData, knownInputSize))
            addGapBlock(previousOutput, gap);
        previous = shdr;
        previousData = data;
        previousOutput = sections_.back().handle;
    }
    // Checked before anything is written: the sections' own bytes are known
    // to be inside the input, so this bounds the output by the input.
    if (worstPadding > knownInputSize + paddingAllowance) throw std::logic_error(msg::alignmentPadding);
}

std::vector<bool> OutputElf::symbolTableSections(std::size_t count, std::size_t nameTable) const {
    std::vector<bool> isSymbolTable(count, false);
    for (std::size_t index = 1; index < count; ++index) {
        Elf_Scn* section = elf_getscn(inputElf_, index);
        GElf_Shdr shdr;
        if (section == nullptr || gelf_getshdr(section, &shdr) == nullptr) continue;
        const char* name = elf_strptr(inputElf_, nameTable, shdr.sh_name);
        isSymbolTable[index] =
            (name != nullptr && std::strcmp(name, symtabName) == 0) || shdr.sh_type == SHT_DYNSYM;
    }
    return isSymbolTable;
}

void OutputElf::copyProgramHeaders(GElf_Ehdr& header, GElf_Xword textSize, GElf_Xword textAlign) {
    std::size_t count = 0;
    if (elf_getphdrnum(inputElf_, &count) != 0) throw std::logic_error(msg::copyProgramHeader);
    if (count > 0) {
        if (gelf_newphdr(elf_.get(), count) == nullptr) throw std::logic_error(msg::createProgramHeader);
        for (std::size_t index = 0; index < count; ++index) {
            GElf_Phdr phdr;
            int phdrIndex = static_cast<int>(index);
            if (gelf_getphdr(inputElf_, phdrIndex, &phdr) == nullptr) throw std::logic_error(msg::copyProgramHeader);
            if (!liesInInput(inputElf_, phdr.p_offset, phdr.p_filesz)) throw std::logic_error(msg::segmentPastFile);
            if (gelf_update_phdr(elf_.get(), phdrIndex, &phdr) == 0) throw std::logic_error(msg::copyProgramHeader);
        }
        return;
    }

    // An object file has no segments; a debugger loading the output still
    // needs one that covers the code.
    if (textSize == 0) throw std::logic_error(msg::noProgramHeader);
    // 56 bytes for 64-bit files; a 32-bit file gets its own, smaller size so
    // that readers can step through the table.
    const auto programHeaderSize = static_cast<GElf_Half>(gelf_fsize(elf_.get(), ELF_T_PHDR, 1, EV_CURRENT));
    const GElf_Off inputSectionHeaders = header.e_shoff;
    header.e_phentsize = programHeaderSize;
    header.e_phnum = 1;
    header.e_phoff = inputSectionHeaders;
    header.e_shoff = inputSectionHeaders + programHeaderSize;
    if (gelf_newphdr(elf_.get(), 1) == nullptr) throw std::logic_error(msg::createProgramHeader);
    GElf_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_filesz = textSize;
    load.p_memsz = textSize;
    load.p_align = textAlign;
    if (gelf_update_phdr(elf_.get(), 0, &load) == 0) throw std::logic_error(msg::createProgramHeader);
    madeLoadSegment_ = true;
}

void OutputElf::coverNativeCode(uint64_t nativeCodeEnd) {
    if (!madeLoadSegment_) return;
    GElf_Phdr load;
    if (gelf_getphdr(elf_.get(), 0, &load) == nullptr) throw std::logic_error(msg::createProgramHeader);
    if (load.p_memsz >= nativeCodeEnd) return;
    load.p_memsz = nativeCodeEnd;
    if (gelf_update_phdr(elf_.get(), 0, &load) == 0) throw std::logic_error(msg::createProgramHeader);
}

void OutputElf::addSection(const GElf_Shdr& header, const Elf_Data* templ, const std::string& name) {
    Elf_Scn* section = elf_newscn(elf_.get());
    if (section == nullptr) throw std::logic_error(msg::addData);
    // Recorded as soon as the ELF section exists, so that entry n stays
    // ELF section n even when a later step fails.
    sections_.push_back(SectionEntry{section, name});
    firstPosition_.emplace(name, static_cast<int32_t>(sections_.size()));

    Elf_Data* data = templ != nullptr ? addDataBlock(section, *templ) : elf_newdata(section);
    if (data == nullptr) throw std::logic_error(msg::addData);

    GElf_Shdr shdr;
    if (gelf_getshdr(section, &shdr) == nullptr) throw std::logic_error(msg::getHeader);
    shdr = header;
    if (gelf_update_shdr(section, &shdr) == 0) throw std::logic_error(msg::addHeader);
}

void OutputElf::addGapBlock(Elf_Scn* section, uint64_t size) {
    if constexpr (sizeof(std::size_t) < sizeof(uint64_t)) {
        if (size > std::numeric_limits<std::size_t>::max()) throw std::logic_error(msg::addData);
    }
    // Owned before libelf sees it, so no descriptor can point at freed bytes.
    std::unique_ptr<unsigned char, MemoryFreer> zeros(
        static_cast<unsigned char*>(std::calloc(size == 0 ? 1 : static_cast<std::size_t>(size), 1)));
    if (!zeros) throw std::bad_alloc();
    gapBlocks_.push_back(std::move(zeros));
    // Plain bytes at alignment 1: the section grows by exactly the hole, and
    // no entry-size rule of the section's own type applies to them.
    const Elf_Data gap = dataBlock(gapBlocks_.back().get(), static_cast<std::size_t>(size));
    if (addDataBlock(section, gap) == nullptr) throw std::logic_error(msg::addData);
}

int32_t OutputElf::sectionIndex(const char* name) const {
    if (name == nullptr) return 0;
    auto found = firstPosition_.find(name);
    return found == firstPosition_.end() ? 0 : found->second;
}

Elf_Scn* OutputElf::sectionNameTable() const {
    std::size_t index = 0;
    if (!elf_ || elf_getshdrstrndx(elf_.get(), &index) != 0 || index == SHN_UNDEF) return nullptr;
    return elf_getscn(elf_.get(), index);
}

void OutputElf::finish() {
    const auto written = elf_update(elf_.get(), ELF_C_WRITE);
    // The handle and the file go in every case, so nothing stays open and
    // the file can be deleted.
    elf_.reset();
    file_.reset();
    if (written < 0) throw std::logic_error(msg::writeElf);
}

}  // namespace dwarf_output
