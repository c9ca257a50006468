#include <stdexcept>

#include "dwarf_output/call_frame_generator.h"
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
    GElf_Shdr header{};
    header.sh_name = appendSectionName(debugFrameName, sizeof debugFrameName);
    header.sh_type = SHT_PROGBITS;
    header.sh_addralign = 1;
    // The producer's bytes reach this section through the section callback.
    output->addSection(header, nullptr, debugFrameName);
    cfi::Generator generator(*functions, reader->units, outputDies_, cieInstructions_);
    if (!reader->units.empty()) generator.tieOnlyDiesOf(reader->units.front().get());
    generator.generate(producer);
}

}  // namespace dwarf_output
