#include "dwarf_output/section_sink.h"

#include <cstring>
#include <stdexcept>

#include "common/errors.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {

bool SectionSink::holds(const char* name) const { return output_->sectionIndex(name) != 0; }

void SectionSink::append(const char* name, const std::vector<unsigned char>& bytes) {
    const int32_t index = output_->sectionIndex(name);
    Elf_Scn* scn = index > 0 && static_cast<std::size_t>(index) <= output_->sections().size()
                       ? elf_getscn(output_->elf(), static_cast<std::size_t>(index))
                       : nullptr;
    // The writers append only to sections the input had.
    if (scn == nullptr) throw std::logic_error(messages::sectionData);
    if (addDataBlock(scn, dataBlock(bytes.data(), bytes.size())) == nullptr)
        throw common::EnvironmentError(messages::sectionData);
}

void SectionSink::fillOrAdd(const char* name, const std::vector<unsigned char>& bytes, bool addWhenEmpty) {
    const int32_t index = output_->sectionIndex(name);
    if (bytes.empty()) {
        // The input's section, copied as a header only, stays empty.
        if (!addWhenEmpty || index != 0) return;
    }
    const Elf_Data content = dataBlock(bytes.data(), bytes.size());
    if (index != 0) {
        // The input's section was copied as a header only; fill it.
        Elf_Scn* scn = elf_getscn(output_->elf(), static_cast<std::size_t>(index));
        if (scn == nullptr) throw std::logic_error(messages::getSection);
        if (addDataBlock(scn, content) == nullptr) throw common::EnvironmentError(messages::sectionData);
        return;
    }
    GElf_Shdr header{};
    header.sh_name = appendSectionName(name);
    header.sh_type = SHT_PROGBITS;
    header.sh_addralign = 1;
    output_->addSection(header, bytes.empty() ? nullptr : &content, name);
}

uint64_t SectionSink::appendSectionName(const char* name) {
    // Found through e_shstrndx: clang objects keep section names in .strtab.
    Elf_Scn* table = output_->sectionNameTable();
    if (table == nullptr || elf_getdata(table, nullptr) == nullptr) throw common::InputError(messages::sectionData);
    // The new name goes where the blocks so far end, as libelf lays them
    // out: each at the next multiple of its alignment.
    uint64_t end = 0;
    for (Elf_Data* data = elf_getdata(table, nullptr); data != nullptr; data = elf_getdata(table, data)) {
        const uint64_t alignment = data->d_align > 1 ? data->d_align : 1;
        end = (end + alignment - 1) / alignment * alignment + data->d_size;
    }
    // With its NUL; the name lives as long as the program (a literal).
    if (addDataBlock(table, dataBlock(name, std::strlen(name) + 1)) == nullptr)
        throw common::EnvironmentError(messages::sectionData);
    return end;
}

}  // namespace dwarf_output
