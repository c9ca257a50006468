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

#include "common/errors.h"
#include "dwarf_input/shared_library_state.h"
#include "platform/platform.h"

namespace dwarf_output {

bool claimThreadState() noexcept {
    // Below the allocator's mmap threshold, so that the block given back
    // stays in this thread's arena for the C library's small allocations.
    // Not requireAddressSpace: its std::bad_alloc would be the first
    // exception. Volatile, so that the pair is not optimised away; local,
    // so that threads claiming at once never free each other's block.
    void* volatile room = std::malloc(64 * 1024);
    if (room == nullptr) return false;
    std::free(room);
    // Declared pure: the result is read, or the call could go.
    if (std::uncaught_exceptions() < 0) return false;
#if !defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer's tracer crashes at exit on the dynamic thread-local
    // block of a library that a host loaded with dlopen (glibc 2.36); the
    // address-space sweeps that need the claim do not run under sanitizers.
    (void)elf_errno();
#endif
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

const unsigned char* ZeroBytes::atLeast(std::size_t size) {
    for (const platform::ZeroPages& block : blocks_) {
        if (block.size() >= size) return block.data();
    }
    platform::ZeroPages block(size == 0 ? 1 : size);
    if (block.data() == nullptr) throw std::bad_alloc();
    blocks_.push_back(std::move(block));
    return blocks_.back().data();
}

OutputElf::OutputElf(const std::string& path, Elf* inputElf, ZeroBytes* zeros)
    : path_(path), inputElf_(inputElf), sharedZeros_(zeros) {
    // The merge driver has created the file exclusively; this opens that
    // file without following a link or blocking on a FIFO planted there.
    file_.reset(platform::openOutputFile(path));
    if (!file_) throw common::EnvironmentError(msg::createFile);
    // Done already when the input side opened its file; required when this
    // is libelf's first use in the process.
    dwarf_info::startLibelf();
    elf_.reset(elf_begin(platform::fileDescriptor(file_.get()), ELF_C_WRITE, nullptr));
    if (!elf_) {
        // The file is ours now (opened as a lone regular file and emptied);
        // nothing the caller could clean up is left of a half-made output.
        file_.reset();
        platform::removeFile(path.c_str());
        throw common::EnvironmentError(msg::createElf);
    }
    // A gap block grows a section by the hole the input left behind it, which
    // need not be a multiple of the section's entry size (a RELA section
    // before a page-aligned one).
    (void)elf_flagelf(elf_.get(), ELF_C_SET, ELF_F_PERMISSIVE);
}

void OutputElf::copyInput() {
    const int elfClass = gelf_getclass(inputElf_);
    if (elfClass != ELFCLASS32 && elfClass != ELFCLASS64) throw common::InputError(msg::copyElfHeader);
    if (gelf_newehdr(elf_.get(), elfClass) == nullptr) throw common::EnvironmentError(msg::copyElfHeader);
    GElf_Ehdr header;
    if (gelf_getehdr(inputElf_, &header) == nullptr) throw common::InputError(msg::copyElfHeader);
    header.e_type = ET_EXEC;
    header.e_machine = outputMachine;

    std::size_t segments = 0;
    if (elf_getphdrnum(inputElf_, &segments) != 0) throw common::EnvironmentError(msg::copyProgramHeader);
    inputHasSegments_ = segments > 0;
    GElf_Xword textSize = 0;
    GElf_Xword textAlign = 0;
    copySections(header, textSize, textAlign);
    copyProgramHeaders(header, textSize, textAlign);

    if (gelf_update_ehdr(elf_.get(), &header) == 0) throw common::InputError(msg::copyElfHeader);
}

void OutputElf::copySections(const GElf_Ehdr& inputHeader, GElf_Xword& textSize, GElf_Xword& textAlign) {
    std::size_t count = 0;
    if (elf_getshdrnum(inputElf_, &count) != 0) throw common::InputError(msg::readSectionHeader);
    std::size_t nameTable = 0;
    if (elf_getshdrstrndx(inputElf_, &nameTable) != 0) throw common::InputError(msg::readSectionName);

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
            throw common::InputError(msg::readSectionHeader);
        // libelf pads the output to every section's alignment, so a forged
        // one would have it write gigabytes of padding.
        if (shdr.sh_addralign > maxSectionAlignment) throw common::InputError(msg::sectionAlignment);
        if (shdr.sh_addralign > 1) worstPadding += shdr.sh_addralign - 1;
        // A size the file does not hold would become the output's load
        // segment or, for a section libelf cannot read, vanish silently.
        if (shdr.sh_type != SHT_NOBITS && shdr.sh_size != 0 && !liesInInput(inputElf_, shdr.sh_offset, shdr.sh_size))
            throw common::InputError(msg::sectionPastFile);
        // Null when the section has no bytes or they cannot be read; the
        // section is then copied without data.
        Elf_Data* data = elf_getdata(section, nullptr);
        const char* rawName = elf_strptr(inputElf_, nameTable, shdr.sh_name);
        if (rawName == nullptr) throw common::InputError(msg::readSectionName);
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
            if (!haveText_ && textSize != 0) {
                inputText_ = shdr;
                haveText_ = true;
            }
        } else if (!inputHasSegments_ && (shdr.sh_flags & SHF_ALLOC) != 0 && shdr.sh_type != SHT_NOBITS) {
            // An object's sections all start at address 0, so no segment but
            // the one over .text can hold them; they are not loaded, rather
            // than loaded where no segment says.
            GElf_Shdr unloaded = shdr;
            unloaded.sh_flags &= ~static_cast<GElf_Xword>(SHF_ALLOC);
            addSection(unloaded, data, name);
        } else {
            addSection(shdr, data, name);
        }

        inputHeaders_.resize(sections_.size());
        inputHeaders_.back() = shdr;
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
    if (worstPadding > knownInputSize + paddingAllowance) throw common::InputError(msg::alignmentPadding);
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
    if (elf_getphdrnum(inputElf_, &count) != 0) throw common::InputError(msg::copyProgramHeader);
    if (count > 0) {
        if (gelf_newphdr(elf_.get(), count) == nullptr) throw common::EnvironmentError(msg::createProgramHeader);
        for (std::size_t index = 0; index < count; ++index) {
            GElf_Phdr phdr;
            int phdrIndex = static_cast<int>(index);
            if (gelf_getphdr(inputElf_, phdrIndex, &phdr) == nullptr) throw common::InputError(msg::copyProgramHeader);
            if (!liesInInput(inputElf_, phdr.p_offset, phdr.p_filesz)) throw common::InputError(msg::segmentPastFile);
            const bool holdsText = haveText_ && phdr.p_offset <= inputText_.sh_offset &&
                                   inputText_.sh_offset - phdr.p_offset <= phdr.p_filesz &&
                                   inputText_.sh_size <= phdr.p_filesz - (inputText_.sh_offset - phdr.p_offset);
            if (holdsText) {
                moveCodeSegment(phdr);
                if (phdr.p_type == PT_LOAD && codeSegment_ < 0) codeSegment_ = phdrIndex;
            }
            if (gelf_update_phdr(elf_.get(), phdrIndex, &phdr) == 0) throw common::EnvironmentError(msg::copyProgramHeader);
        }
        return;
    }

    // An object file has no segments; a debugger loading the output still
    // needs one that covers the code.
    if (textSize == 0) throw common::InputError(msg::noProgramHeader);
    // 56 bytes for 64-bit files; a 32-bit file gets its own, smaller size so
    // that readers can step through the table.
    const auto programHeaderSize = static_cast<GElf_Half>(gelf_fsize(elf_.get(), ELF_T_PHDR, 1, EV_CURRENT));
    const GElf_Off inputSectionHeaders = header.e_shoff;
    header.e_phentsize = programHeaderSize;
    header.e_phnum = 1;
    header.e_phoff = inputSectionHeaders;
    header.e_shoff = inputSectionHeaders + programHeaderSize;
    if (gelf_newphdr(elf_.get(), 1) == nullptr) throw common::EnvironmentError(msg::createProgramHeader);
    GElf_Phdr load{};
    load.p_type = PT_LOAD;
    load.p_filesz = textSize;
    load.p_memsz = textSize;
    load.p_align = textAlign;
    if (gelf_update_phdr(elf_.get(), 0, &load) == 0) throw common::EnvironmentError(msg::createProgramHeader);
    madeLoadSegment_ = true;
    codeSegment_ = 0;
}

void OutputElf::moveCodeSegment(GElf_Phdr& segment) {
    // .text now starts at native address 0, and the segment starts with it
    // (what the input put before it, headers mostly, would come before
    // address 0); what follows .text in the segment keeps its distance.
    const uint64_t head = inputText_.sh_offset - segment.p_offset;
    const uint64_t fileEnd = segment.p_offset + segment.p_filesz;
    for (std::size_t position = 0; position < inputHeaders_.size(); ++position) {
        const GElf_Shdr& input = inputHeaders_[position];
        const bool follows = (input.sh_flags & SHF_ALLOC) != 0 && input.sh_type != SHT_NOBITS &&
                             input.sh_offset > inputText_.sh_offset && input.sh_offset < fileEnd &&
                             input.sh_addr >= inputText_.sh_addr;
        if (!follows) continue;
        Elf_Scn* section = sections_[position].handle;
        GElf_Shdr moved;
        if (gelf_getshdr(section, &moved) == nullptr) throw common::EnvironmentError(msg::getHeader);
        moved.sh_addr = input.sh_addr - inputText_.sh_addr;
        if (gelf_update_shdr(section, &moved) == 0) throw common::EnvironmentError(msg::addHeader);
    }
    segment.p_offset += head;
    segment.p_filesz -= head;
    segment.p_memsz = segment.p_memsz > head ? segment.p_memsz - head : 0;
    segment.p_vaddr = 0;
    segment.p_paddr = 0;
    // Readers expect an address and an offset that agree modulo the
    // alignment; the move keeps the largest alignment they still agree on.
    while (segment.p_align > 1 && segment.p_offset % segment.p_align != 0) segment.p_align /= 2;
}

void OutputElf::coverNativeCode(uint64_t nativeCodeEnd) {
    if (codeSegment_ < 0) return;
    GElf_Phdr load;
    if (gelf_getphdr(elf_.get(), codeSegment_, &load) == nullptr) throw common::EnvironmentError(msg::createProgramHeader);
    if (nativeCodeEnd > load.p_vaddr && load.p_memsz < nativeCodeEnd - load.p_vaddr) {
        load.p_memsz = nativeCodeEnd - load.p_vaddr;
        if (gelf_update_phdr(elf_.get(), codeSegment_, &load) == 0) throw common::EnvironmentError(msg::createProgramHeader);
    }
    if (!madeLoadSegment_) moveOtherSegmentsPast(load.p_vaddr + load.p_memsz);
}

void OutputElf::moveOtherSegmentsPast(uint64_t codeEnd) {
    std::size_t count = 0;
    if (elf_getphdrnum(elf_.get(), &count) != 0) throw common::EnvironmentError(msg::copyProgramHeader);
    std::vector<GElf_Phdr> headers(count);
    for (std::size_t index = 0; index < count; ++index) {
        if (gelf_getphdr(elf_.get(), static_cast<int>(index), &headers[index]) == nullptr)
            throw common::EnvironmentError(msg::copyProgramHeader);
    }
    // The other load segments keep their layout among themselves and move
    // as one, by a multiple of every alignment, to start past the code.
    uint64_t lowest = std::numeric_limits<uint64_t>::max();
    uint64_t alignment = 1;
    for (std::size_t index = 0; index < count; ++index) {
        const GElf_Phdr& other = headers[index];
        if (other.p_type != PT_LOAD || static_cast<int>(index) == codeSegment_) continue;
        lowest = std::min(lowest, other.p_vaddr);
        if (other.p_align > alignment && (other.p_align & (other.p_align - 1)) == 0) alignment = other.p_align;
    }
    if (lowest == std::numeric_limits<uint64_t>::max() || lowest >= codeEnd) return;
    const uint64_t distance = codeEnd - lowest;
    if (distance > std::numeric_limits<uint64_t>::max() - alignment) throw common::InputError(msg::createProgramHeader);
    const uint64_t shift = (distance + alignment - 1) / alignment * alignment;

    const GElf_Phdr code = headers[static_cast<std::size_t>(codeSegment_)];
    const auto inCode = [&](uint64_t offset) {
        return offset >= code.p_offset && offset - code.p_offset < code.p_filesz;
    };
    // Every other segment (the program header table, the dynamic section, the
    // read-only-after-relocation range) and every allocated section outside
    // the code segment go with them; what holds nothing stays.
    for (GElf_Phdr& other : headers) {
        if (&other == &headers[static_cast<std::size_t>(codeSegment_)] || other.p_memsz == 0) continue;
        if (other.p_type != PT_LOAD && inCode(other.p_offset)) continue;
        other.p_vaddr += shift;
        other.p_paddr += shift;
    }
    for (std::size_t position = 0; position < inputHeaders_.size(); ++position) {
        const GElf_Shdr& input = inputHeaders_[position];
        if ((input.sh_flags & SHF_ALLOC) == 0 || input.sh_addr == 0) continue;
        if (input.sh_type != SHT_NOBITS && inCode(input.sh_offset)) continue;
        if (input.sh_type == SHT_NOBITS && input.sh_addr >= code.p_vaddr && input.sh_addr - code.p_vaddr < code.p_memsz)
            continue;
        Elf_Scn* section = sections_[position].handle;
        GElf_Shdr moved;
        if (gelf_getshdr(section, &moved) == nullptr) throw common::EnvironmentError(msg::getHeader);
        moved.sh_addr = input.sh_addr + shift;
        if (gelf_update_shdr(section, &moved) == 0) throw common::EnvironmentError(msg::addHeader);
    }
    // Load segments in the order of their addresses, as readers expect them
    // (libdw takes a file's extent from the first and the last); the other
    // entries keep their places.
    std::vector<std::size_t> loadSlots;
    std::vector<std::pair<uint64_t, std::size_t>> byAddress;
    for (std::size_t index = 0; index < count; ++index) {
        if (headers[index].p_type != PT_LOAD) continue;
        loadSlots.push_back(index);
        byAddress.emplace_back(headers[index].p_vaddr, index);
    }
    std::sort(byAddress.begin(), byAddress.end());
    const std::vector<GElf_Phdr> unsorted = headers;
    for (std::size_t n = 0; n < loadSlots.size(); ++n) {
        const std::size_t from = byAddress[n].second;
        headers[loadSlots[n]] = unsorted[from];
        if (from == static_cast<std::size_t>(codeSegment_)) codeSegment_ = static_cast<int>(loadSlots[n]);
    }
    for (std::size_t index = 0; index < count; ++index) {
        if (gelf_update_phdr(elf_.get(), static_cast<int>(index), &headers[index]) == 0)
            throw common::EnvironmentError(msg::createProgramHeader);
    }
}

void OutputElf::addSection(const GElf_Shdr& header, const Elf_Data* templ, const std::string& name) {
    Elf_Scn* section = elf_newscn(elf_.get());
    if (section == nullptr) throw common::EnvironmentError(msg::addData);
    // Recorded as soon as the ELF section exists, so that entry n stays
    // ELF section n even when a later step fails.
    sections_.push_back(SectionEntry{section, name});
    firstPosition_.emplace(name, static_cast<int32_t>(sections_.size()));

    Elf_Data* data = templ != nullptr ? addDataBlock(section, *templ) : elf_newdata(section);
    if (data == nullptr) throw common::EnvironmentError(msg::addData);

    GElf_Shdr shdr;
    if (gelf_getshdr(section, &shdr) == nullptr) throw common::EnvironmentError(msg::getHeader);
    shdr = header;
    if (gelf_update_shdr(section, &shdr) == 0) throw common::EnvironmentError(msg::addHeader);
}

void OutputElf::addGapBlock(Elf_Scn* section, uint64_t size) {
    if constexpr (sizeof(std::size_t) < sizeof(uint64_t)) {
        if (size > std::numeric_limits<std::size_t>::max()) throw common::InputError(msg::addData);
    }
    ZeroBytes& zeros = sharedZeros_ != nullptr ? *sharedZeros_ : ownZeros_;
    // Plain bytes at alignment 1: the section grows by exactly the hole, and
    // no entry-size rule of the section's own type applies to them.
    const Elf_Data gap = dataBlock(zeros.atLeast(static_cast<std::size_t>(size)), static_cast<std::size_t>(size));
    if (addDataBlock(section, gap) == nullptr) throw common::EnvironmentError(msg::addData);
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
    // The segment made over .text holds .text's bytes wherever the layout
    // puts them: readers take a loadable section outside every segment for
    // a broken file.
    const bool placed = !madeLoadSegment_ || placeLoadSegmentOverText();
    const auto written = placed ? elf_update(elf_.get(), ELF_C_WRITE) : -1;
    // The handle and the file go in every case, so nothing stays open and
    // the file can be deleted.
    elf_.reset();
    file_.reset();
    if (written < 0) throw common::EnvironmentError(msg::writeElf);
}

bool OutputElf::placeLoadSegmentOverText() {
    if (elf_update(elf_.get(), ELF_C_NULL) < 0) return false;
    const int32_t index = sectionIndex(textName);
    Elf_Scn* text = index > 0 ? elf_getscn(elf_.get(), static_cast<std::size_t>(index)) : nullptr;
    GElf_Shdr laidOut;
    GElf_Phdr load;
    if (text == nullptr || gelf_getshdr(text, &laidOut) == nullptr || gelf_getphdr(elf_.get(), 0, &load) == nullptr)
        return false;
    load.p_offset = laidOut.sh_offset;
    // .text holds the room the input left behind it as well.
    load.p_filesz = laidOut.sh_size;
    load.p_memsz = std::max(load.p_memsz, load.p_filesz);
    return gelf_update_phdr(elf_.get(), 0, &load) != 0;
}

}  // namespace dwarf_output
