#include <stdexcept>
#include <utility>

#include <dwarf.h>

#include "dwarf_output/call_frame_generator.h"
#include "dwarf_output/cfi_messages.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

constexpr char debugFrameName[] = ".debug_frame";

}  // namespace

uint64_t DwarfWriter::appendSectionName(const char* name, std::size_t sizeWithNul) {
    // Found through e_shstrndx: clang objects keep section names in .strtab.
    Elf_Scn* table = output->sectionNameTable();
    if (table == nullptr || elf_getdata(table, nullptr) == nullptr) throw std::logic_error(messages::sectionData);
    // The new name goes where the blocks so far end, as libelf lays them
    // out: each at the next multiple of its alignment.
    uint64_t end = 0;
    for (Elf_Data* data = elf_getdata(table, nullptr); data != nullptr; data = elf_getdata(table, data)) {
        const uint64_t alignment = data->d_align > 1 ? data->d_align : 1;
        end = (end + alignment - 1) / alignment * alignment + data->d_size;
    }
    if (addDataBlock(table, dataBlock(name, sizeWithNul)) == nullptr) throw std::logic_error(messages::sectionData);
    return end;
}

void DwarfWriter::writeFrameSection() {
    cfi::FrameSection frames = cfi::Generator(*functions, reader->units).layOut(is64Bit() ? 8 : 4);
    frameBytes_ = std::move(frames.bytes);

    // Every unit's subprograms; the encoder writes each offset as the
    // subprogram's DW_AT_MIPS_fde.
    for (const cfi::FdeTie& tie : frames.ties) {
        uint32_t number = 0;
        if (!dies.find(*tie.subprogram, number)) throw std::runtime_error(cfi::messages::nullOutputDie);
        if (tie.fdeOffset > 0xFFFFFFFFu) throw std::logic_error(messages::frameReference);
        dies.dies[number].fdeOffset = tie.fdeOffset;
    }
    writeOwnSection(debugFrameName, sizeof debugFrameName, frameBytes_, true);
}

}  // namespace dwarf_output
