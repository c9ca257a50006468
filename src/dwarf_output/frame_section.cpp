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
    Elf_Data* first = table != nullptr ? elf_getdata(table, nullptr) : nullptr;
    if (first == nullptr) throw std::logic_error(messages::sectionData);
    const uint64_t firstSize = first->d_size;
    Elf_Data* data = elf_newdata(table);
    if (data == nullptr) throw std::logic_error(messages::sectionData);
    data->d_buf = const_cast<char*>(name);
    data->d_type = ELF_T_BYTE;
    data->d_size = sizeWithNul;
    data->d_off = 0;
    data->d_align = 1;
    data->d_version = EV_CURRENT;
    return firstSize;
}

void DwarfWriter::writeFrameSection() {
    GElf_Shdr header{};
    header.sh_name = appendSectionName(debugFrameName, sizeof debugFrameName);
    header.sh_type = SHT_PROGBITS;
    header.sh_addralign = 1;
    // The producer's bytes reach this section through the section callback.
    output->addSection(header, nullptr, debugFrameName);
    cfi::Generator(*functions, reader->units, outputDies_, cieInstructions_).generate(producer);
}

}  // namespace dwarf_output
