/*
 * Places section bytes the writer built by hand into the output ELF, filling the section of that
 * name if the input had one and appending a new one otherwise. The address range table is built
 * here from the ranges gathered per unit, and the same ranges decide how far the load segment must
 * reach.
 */
#include <algorithm>
#include <stdexcept>

#include "dwarf_output/address_ranges_table.h"
#include "dwarf_output/dwarf_writer.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

constexpr char debugArangesName[] = ".debug_aranges";

}  // namespace

void DwarfWriter::writeOwnSection(const char* name, std::size_t nameSizeWithNul,
                                  const std::vector<unsigned char>& bytes, bool addWhenEmpty) {
    const int32_t index = output->sectionIndex(name);
    if (bytes.empty()) {
        // The input's section, copied as a header only, stays empty.
        if (!addWhenEmpty || index != 0) return;
    }
    // The descriptor only points at the bytes, so the caller's vector must stay alive and
    // unchanged until the output is finished; hence the table is kept in a member.
    const Elf_Data content = dataBlock(bytes.data(), bytes.size());
    if (index != 0) {
        // The input's section was copied as a header only; fill it.
        Elf_Scn* scn = elf_getscn(output->elf(), static_cast<std::size_t>(index));
        if (scn == nullptr) throw std::logic_error(messages::getSection);
        if (addDataBlock(scn, content) == nullptr) throw std::logic_error(messages::sectionData);
        return;
    }
    GElf_Shdr header{};
    header.sh_name = appendSectionName(name, nameSizeWithNul);
    header.sh_type = SHT_PROGBITS;
    header.sh_addralign = 1;
    output->addSection(header, bytes.empty() ? nullptr : &content, name);
}

void DwarfWriter::writeAddressRangesSection() {
    std::vector<UnitAddressRanges> units;
    // Ranges and offsets are paired by unit number, stopping at the shorter list.
    for (std::size_t unit = 0; unit < unitRanges_.size() && unit < unitInfoOffsets_.size(); ++unit)
        units.push_back({unitInfoOffsets_[unit], joinedRanges(unitRanges_[unit])});
    uint64_t nativeCodeEnd = 0;
    for (const UnitAddressRanges& unit : units) {
        // Looks at a unit's last joined range only, which relies on joinedRanges returning them in
        // ascending order.
        if (!unit.ranges.empty()) nativeCodeEnd = std::max(nativeCodeEnd, unit.ranges.back().high);
    }
    output->coverNativeCode(nativeCodeEnd);
    addressRangesBytes_ = layOutAddressRanges(units, is64Bit() ? 8 : 4);
    writeOwnSection(debugArangesName, sizeof debugArangesName, addressRangesBytes_);
}

}  // namespace dwarf_output
