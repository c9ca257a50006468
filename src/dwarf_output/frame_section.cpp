#include <stdexcept>
#include <utility>

#include <dwarf.h>

#include "dwarf_output/call_frame_generator.h"
#include "dwarf_output/cfi_messages.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/producer_extensions.h"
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

    // Every unit's subprograms, each through its own producer DIE; the
    // offsets are written once the producers laid the units out.
    for (const cfi::FdeTie& tie : frames.ties) {
        const Dwarf_P_Die die = outputDie(*tie.subprogram);
        if (die == nullptr) throw std::runtime_error(cfi::messages::nullOutputDie);
        Dwarf_Error error = nullptr;
        if (dwarf_add_AT_sec_offset(sectionOffsets_, die, DW_AT_MIPS_fde, tie.fdeOffset, &error) ==
            reinterpret_cast<Dwarf_P_Attribute>(DW_DLV_BADADDR))
            throw std::logic_error(messages::frameReference);
    }
    writeOwnSection(debugFrameName, sizeof debugFrameName, frameBytes_, true);
}

}  // namespace dwarf_output
