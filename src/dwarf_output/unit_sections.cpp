/*
 * Turns a libdwarf producer's output into a list of blocks, then measures or joins the blocks of
 * one ELF section. takeSectionBytes runs first; the other two only scan its list, so the producer
 * must outlive their use of it.
 */
#include "dwarf_output/unit_sections.h"

#include <stdexcept>
#include <utility>

#include "dwarf_output/writer_messages.h"

namespace dwarf_output {

std::vector<ProducedBlock> takeSectionBytes(Dwarf_P_Debug producer) {
    Dwarf_Error error = nullptr;
    // Builds the section bytes that dwarf_get_section_bytes hands out below, so it has to come
    // first.
    const Dwarf_Signed count = dwarf_transform_to_disk_form(producer, &error);
    // Without section bytes the output would carry no DWARF at all.
    if (count == DW_DLV_NOCOUNT) throw std::logic_error(messages::diskForm);
    std::vector<ProducedBlock> blocks;
    blocks.reserve(static_cast<std::size_t>(count));
    for (Dwarf_Signed section = 0; section < count; ++section) {
        Dwarf_Signed index = 0;
        Dwarf_Unsigned length = 0;
        Dwarf_Ptr bytes = dwarf_get_section_bytes(producer, section, &index, &length, &error);
        blocks.push_back({index, static_cast<unsigned char*>(bytes), static_cast<std::size_t>(length)});
    }
    return blocks;
}

// Blocks of lengths 10, 3 and 6 for sections 4, 7 and 4 give 16 for section 4, and 0 for section
// 5.
std::size_t sectionLength(const std::vector<ProducedBlock>& blocks, int64_t elfIndex) {
    std::size_t length = 0;
    for (const ProducedBlock& block : blocks) {
        if (block.elfIndex == elfIndex) length += block.length;
    }
    return length;
}

std::vector<unsigned char> joinedSection(const std::vector<ProducedBlock>& blocks, int64_t elfIndex) {
    std::vector<unsigned char> bytes;
    bytes.reserve(sectionLength(blocks, elfIndex));
    for (const ProducedBlock& block : blocks) {
        if (block.elfIndex == elfIndex && block.bytes != nullptr)
            bytes.insert(bytes.end(), block.bytes, block.bytes + block.length);
    }
    return bytes;
}

}  // namespace dwarf_output
