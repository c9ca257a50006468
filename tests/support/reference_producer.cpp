/*
 * Drives libdwarf's producer to encode debug sections in memory and hands them back as byte
 * vectors. The constructor opens the producer for an address size, and layOut() encodes what has
 * been added to it by then. sectionIndex ties the two together: the numbers it gives libdwarf for
 * section names come back with the bytes and tell layOut() where they go.
 */
#include "support/reference_producer.h"

#include <dwarf.h>

#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// Starts at 1 so that 0 stays free for sections that are not collected.
enum SectionIndex : int { infoIndex = 1, abbrevIndex = 2, lineIndex = 3, stringIndex = 4 };

int sectionIndex(const char* name, int, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned,
                 Dwarf_Unsigned*, void*, int*) {
    if (std::strcmp(name, ".debug_info") == 0) return infoIndex;
    if (std::strcmp(name, ".debug_abbrev") == 0) return abbrevIndex;
    if (std::strcmp(name, ".debug_line") == 0) return lineIndex;
    if (std::strcmp(name, ".debug_str") == 0) return stringIndex;
    return 0;
}

}  // namespace

ReferenceProducer::ReferenceProducer(unsigned addressSize) {
    Dwarf_Error error = nullptr;
    // An address size of 8 selects the 64-bit target; any other value selects the 32-bit one.
    const Dwarf_Unsigned flags = DW_DLC_WRITE | (addressSize == 8 ? DW_DLC_SIZE_64 : DW_DLC_SIZE_32);
    if (dwarf_producer_init(flags, &sectionIndex, nullptr, nullptr, nullptr, addressSize == 8 ? "x86_64" : "x86",
                            "V2", nullptr, &producer_, &error) != DW_DLV_OK)
        throw std::runtime_error("no libdwarf producer");
    // Makes strings go to .debug_str instead of inline. It is set before the caller can add any
    // string.
    if (dwarf_pro_set_default_string_form(producer_, DW_FORM_strp, &error) != DW_DLV_OK) {
        // The destructor does not run when a constructor throws, so the producer is released here.
        dwarf_producer_finish(producer_, nullptr);
        throw std::runtime_error("the libdwarf producer takes no DW_FORM_strp");
    }
}

ReferenceProducer::~ReferenceProducer() { dwarf_producer_finish(producer_, nullptr); }

ReferenceProducer::Sections ReferenceProducer::layOut() {
    Dwarf_Error error = nullptr;
    const Dwarf_Signed count = dwarf_transform_to_disk_form(producer_, &error);
    if (count == DW_DLV_NOCOUNT) throw std::runtime_error("the producer lays out nothing");
    Sections sections;
    for (Dwarf_Signed section = 0; section < count; ++section) {
        Dwarf_Signed index = 0;
        Dwarf_Unsigned length = 0;
        const auto* bytes =
            static_cast<const unsigned char*>(dwarf_get_section_bytes(producer_, section, &index, &length, &error));
        // Bytes with any other index have no destination and are dropped.
        Bytes* into = index == infoIndex ? &sections.info
                      : index == abbrevIndex ? &sections.abbreviations
                      : index == lineIndex   ? &sections.lines
                      : index == stringIndex ? &sections.strings
                                             : nullptr;
        // Appends, because one section may arrive in several pieces. The bytes belong to the
        // producer, and the copy stays valid after it is finished.
        if (into != nullptr && bytes != nullptr) into->insert(into->end(), bytes, bytes + length);
    }
    return sections;
}

}  // namespace test_support
