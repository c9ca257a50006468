// The merged ELF file of one kernel, built with libelf from the input ELF.
//
//   OutputElf out(path, reader.getElf());
//   out.copyInput();                 // header, sections in input order, phdrs
//   ... the DWARF writer's SectionSink adds sections and data ...
//   out.finish();                    // libelf lays out and writes the file
//
// Output section n is made from input section n, so e_shstrndx, sh_link and
// sh_info copied from the input stay valid; new sections come after them.
// Data descriptors point into memory the caller keeps alive (the input's
// section data, the DWARF writer's bytes); only gap blocks are owned here. The
// input handle must stay open until finish.
#pragma once

#include <gelf.h>
#include <libelf.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/file_handles.h"
#include "dwarf_input/elf_handle.h"
#include "platform/platform.h"

namespace dwarf_output {

namespace output_elf_messages {
inline constexpr const char* createFile = "Error creating output file.";
inline constexpr const char* createElf = "Error creating output ELF";
inline constexpr const char* copyElfHeader = "Failed to copy ELF header.";
inline constexpr const char* readSectionHeader = "Failed to read input section header.";
inline constexpr const char* readSectionName = "Failed to read section name.";
inline constexpr const char* noProgramHeader = "No program header and text section size is zero!";
inline constexpr const char* createProgramHeader = "Failed to create program header.";
inline constexpr const char* copyProgramHeader = "Failed to copy program header.";
inline constexpr const char* addData = "Failed to add data to section.";
inline constexpr const char* getHeader = "Failed to get header section.";
inline constexpr const char* addHeader = "Failed to add header to section.";
inline constexpr const char* writeElf = "Failed to write output ELF.";
inline constexpr const char* sectionAlignment = "Section alignment is out of range.";
inline constexpr const char* sectionPastFile = "Section runs past the end of the input file.";
inline constexpr const char* segmentPastFile = "Segment runs past the end of the input file.";
inline constexpr const char* alignmentPadding = "Section alignments would pad the output far beyond the input.";
}  // namespace output_elf_messages

// libelf keeps its error code, and the C++ runtime the exceptions in flight,
// in thread-local storage. Loaded at run time (a host's dlopen), each gets
// its block of it from the C library on a thread's first libelf call or
// first exception, and when that allocation fails the C library ends the
// process ("cannot allocate memory for thread-local data"). Takes and gives
// back room for both, then makes those first uses; false when there is no
// room, and the thread must then neither throw nor call libelf. Cheap once
// a thread has its blocks.
bool claimThreadState() noexcept;

// A data descriptor of `size` bytes at `bytes`, which must stay alive until
// the file is written. Offset 0: libelf lays the blocks of a section out.
inline Elf_Data dataBlock(const void* bytes, std::size_t size, Elf_Type type = ELF_T_BYTE,
                          std::size_t alignment = 1, unsigned version = EV_CURRENT) {
    Elf_Data block{};
    block.d_buf = const_cast<void*>(bytes);  // libelf only reads the bytes
    block.d_type = type;
    block.d_size = size;
    block.d_off = 0;
    block.d_align = alignment;
    block.d_version = version;
    return block;
}

// Appends a copy of `block` as the section's next data block, at offset 0
// whatever `block` says; null when libelf cannot add one.
inline Elf_Data* addDataBlock(Elf_Scn* section, const Elf_Data& block) {
    Elf_Data* data = elf_newdata(section);
    if (data == nullptr) return nullptr;
    *data = block;
    data->d_off = 0;
    return data;
}

// Zeros for the room a merged file keeps after its allocated sections,
// mapped from the system (platform::ZeroPages): libelf only reads them.
// Kept by whoever writes several files of one input, whose rooms are the
// same, so that only the first file maps them and the pages are found
// mapped by every write after it. Not for use by two threads at once.
class ZeroBytes {
public:
    // At least `size` zeros, valid while this object lives; throws
    // std::bad_alloc when they cannot be mapped.
    const unsigned char* atLeast(std::size_t size);

private:
    // Each block stays while this object does: earlier files' data point
    // into it until they are written.
    std::vector<platform::ZeroPages> blocks_;
};

struct SectionEntry {
    Elf_Scn* handle = nullptr;
    std::string name;
};

class OutputElf {
public:
    // Opens `path` for writing; throws common::EnvironmentError when the file
    // or the libelf handle cannot be made (the file it opened is removed then).
    // `inputElf` is not owned, nor `zeros`, which must outlive finish; without
    // it the file maps zeros of its own.
    OutputElf(const std::string& path, Elf* inputElf, ZeroBytes* zeros = nullptr);
    ~OutputElf() = default;  // without finish: elf_end (no elf_update), close
    OutputElf(const OutputElf&) = delete;
    OutputElf& operator=(const OutputElf&) = delete;
    OutputElf(OutputElf&&) = default;
    // Member-wise assignment would close the old file before ending its handle.
    OutputElf& operator=(OutputElf&&) = delete;

    // Copies the ELF header (as an executable for machine 182), every section
    // header in input order with the data of the non-DWARF sections, and the
    // program headers, or makes one PT_LOAD over .text when there are none.
    // Call once, before anything else is added to the output. Throws common::InputError when an
    // input header or name cannot be read or the input has neither program
    // headers nor a non-empty .text, and common::EnvironmentError when an
    // output header cannot be written; the output is then incomplete and
    // must not be finished.
    void copyInput();

    // Appends a section with one data descriptor: a copy of the template's
    // buffer pointer, type, size, alignment and version, or an empty one.
    void addSection(const GElf_Shdr& header, const Elf_Data* templ, const std::string& name);

    // Grows `section` by exactly `size` zero bytes held by this object.
    void addGapBlock(Elf_Scn* section, uint64_t size);

    // The load segment over .text (the one copyInput made, or the input's
    // that holds .text) grows in memory to reach `nativeCodeEnd`, so that
    // tools that find code through the segments find all of the native
    // code; .text keeps its bytes.
    // In a linked input the other load segments then move, with the
    // sections they hold, past the code, so that no segment claims a native
    // address of the code.
    void coverNativeCode(uint64_t nativeCodeEnd);

    // 1-based position of the first section called exactly `name` (which is
    // its ELF section index), 0 when there is none.
    int32_t sectionIndex(const char* name) const;

    // The output's section-name string table, found through e_shstrndx of
    // the header copyInput wrote (clang objects keep the names in .strtab and
    // have no .shstrtab); null when there is none.
    Elf_Scn* sectionNameTable() const;

    // Writes the file, then ends the libelf handle and closes the file, also
    // when writing fails (common::EnvironmentError).
    void finish();

    // The address size of the file's class, the input's, which the output
    // takes: 8 for 64-bit ELF, else 4. Known before copyInput.
    unsigned fileAddressSize() const { return gelf_getclass(inputElf_) == ELFCLASS64 ? 8 : 4; }

    Elf* elf() const { return elf_.get(); }
    const std::vector<SectionEntry>& sections() const { return sections_; }
    const std::string& path() const { return path_; }

private:
    void copySections(const GElf_Ehdr& inputHeader, GElf_Xword& textSize, GElf_Xword& textAlign);
    // Which input sections are emptied symbol tables (.symtab, and any of
    // type SHT_DYNSYM), by section index.
    std::vector<bool> symbolTableSections(std::size_t count, std::size_t nameTable) const;
    void copyProgramHeaders(GElf_Ehdr& header, GElf_Xword textSize, GElf_Xword textAlign);
    // Lays the file out and points the segment copyInput made at .text's
    // bytes; false when libelf cannot.
    bool placeLoadSegmentOverText();
    // A copied segment that holds .text's bytes moves with .text to the
    // native addresses, and so do the other sections it holds.
    void moveCodeSegment(GElf_Phdr& segment);
    void moveOtherSegmentsPast(uint64_t codeEnd);

    // Declared before elf_ so that the handle is ended before the file closes.
    common::FileHandle file_;
    std::string path_;
    dwarf_info::ElfHandle elf_;
    std::vector<SectionEntry> sections_;
    Elf* inputElf_ = nullptr;
    std::unordered_map<std::string, int32_t> firstPosition_;
    bool inputHasSegments_ = false;
    bool madeLoadSegment_ = false;
    // The input's .text header, and whether there is one with bytes.
    GElf_Shdr inputText_{};
    bool haveText_ = false;
    // The input's headers of the copied sections, by output position - 1.
    std::vector<GElf_Shdr> inputHeaders_;
    // The program header whose memory size grows over the native code.
    int codeSegment_ = -1;
    // The room's zeros: libelf only reads them, so megabytes of room cost
    // no clearing.
    ZeroBytes* sharedZeros_ = nullptr;
    ZeroBytes ownZeros_;
};

}  // namespace dwarf_output
