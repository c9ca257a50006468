#include "dwarf_output/dwarf_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <dwarf.h>

#include "dwarf_output/producer_extensions.h"
#include "dwarf_output/unit_sections.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

bool failed(Dwarf_P_Attribute attribute) { return attribute == reinterpret_cast<Dwarf_P_Attribute>(DW_DLV_BADADDR); }

void require(Dwarf_P_Attribute attribute, const char* message) {
    if (failed(attribute)) throw std::logic_error(message);
}

bool isBlockForm(uint16_t form) {
    return form == DW_FORM_block2 || form == DW_FORM_block4 || form == DW_FORM_block || form == DW_FORM_block1;
}

bool isDataForm(uint16_t form) {
    return form == DW_FORM_data2 || form == DW_FORM_data4 || form == DW_FORM_data8 || form == DW_FORM_data1 ||
           form == DW_FORM_udata || form == DW_FORM_sec_offset;
}

// Location-valued classes: a single description (block, exprloc) or a
// pointer to a list (DWARF 2 to 4 loclistptr, DWARF 5 loclist).
bool holdsLocation(uint32_t formClass) {
    return formClass == dwarf_info::classBlock || formClass == dwarf_info::classExprloc ||
           formClass == dwarf_info::classLoclistptr || formClass == DW_FORM_CLASS_LOCLIST;
}

bool isReferenceForm(uint16_t form) { return form >= DW_FORM_ref_addr && form <= DW_FORM_ref_udata; }

bool isSkippedForm(uint16_t form) {
    return form == DW_FORM_indirect || form == DW_FORM_exprloc || form == DW_FORM_ref_sig8;
}

// DWARF allows one value per attribute and DIE. The producer takes a second
// one, refuses the whole DWARF when it lays out the bytes and leaks memory
// on that path; malformed input keeps the first value instead.
bool repeatsEarlier(std::vector<dwarf_info::Attribute>::const_iterator first,
                    std::vector<dwarf_info::Attribute>::const_iterator attribute) {
    return std::any_of(first, attribute, [&](const dwarf_info::Attribute& earlier) {
        return earlier.code == attribute->code;
    });
}

}  // namespace

DwarfWriter::DwarfWriter(dwarf_info::DwarfReader& reader, OutputElf& output,
                         const finalizer_debug_info::FunctionRecordList& functions)
    : reader(&reader), output(&output), functions(&functions) {}

DwarfWriter::~DwarfWriter() { finishProducer(); }

void DwarfWriter::finishProducer() {
    while (!producers_.empty()) producers_.pop_back();
    producer = nullptr;
}

bool DwarfWriter::is64Bit() const { return !reader->units.empty() && reader->units.back()->addressSize == 8; }

void DwarfWriter::initProducer() {
    const bool wide = is64Bit();
    Dwarf_Unsigned flags = DW_DLC_WRITE | (wide ? DW_DLC_SIZE_64 : DW_DLC_SIZE_32);
    Dwarf_P_Debug created = nullptr;
    Dwarf_Error error = nullptr;
    // The ISA only chooses relocation types, and relocation sections are never
    // written (see sectionCallback).
    int result = dwarf_producer_init(flags, &DwarfWriter::sectionCallback, nullptr, nullptr, this,
                                     wide ? "x86_64" : "x86", "V2", nullptr, &created, &error);
    if (result != DW_DLV_OK || created == nullptr) throw std::logic_error(messages::cannotCreateProducer);
    // Owned before the list grows: a list that cannot grow leaves the
    // instance to this owner, which ends it.
    ProducerHandle owner(created);
    producers_.push_back(std::move(owner));
    producer = created;
}

int DwarfWriter::sectionCallback(const char* name, int, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned,
                                 Dwarf_Unsigned, Dwarf_Unsigned*, void* userData, int*) {
    // Addresses are final native offsets: nothing is left to relocate, so no
    // relocation section is ever created.
    if (std::strncmp(name, ".rel", 4) == 0) return 0;
    return static_cast<DwarfWriter*>(userData)->output->sectionIndex(name);
}

void DwarfWriter::writeDebugInfo() {
    if (reader->units.empty()) initProducer();  // a file of no units still gets its frames
    for (const auto& unit : reader->units) {
        initProducer();
        Dwarf_P_Die root = createDie(unit->root);
        addAttributes(unit->root);
        Dwarf_Error error = nullptr;
        if (dwarf_add_die_to_debug(producer, root, &error) != 0) throw std::logic_error(messages::cannotAddDie);
    }
    writeSections();
}

Dwarf_P_Die DwarfWriter::createDie(const dwarf_info::Die& root) {
    // Iterative so that deeply nested input cannot exhaust the stack; parents
    // are created before their children.
    std::vector<const dwarf_info::Die*> pending{&root};
    std::vector<const dwarf_info::Die*> created;
    if (root.unit != nullptr) outputDies_.reserve(root.unit->allDies.size());
    while (!pending.empty()) {
        const dwarf_info::Die* die = pending.back();
        pending.pop_back();
        Dwarf_Error error = nullptr;
        Dwarf_P_Die out = dwarf_new_die(producer, die->tag, nullptr, nullptr, nullptr, nullptr, &error);
        if (out == reinterpret_cast<Dwarf_P_Die>(DW_DLV_BADADDR) || out == nullptr)
            throw std::logic_error(messages::cannotCreateDie);
        outputDies_.set(*die, out);
        created.push_back(die);
        for (auto child = die->children.rbegin(); child != die->children.rend(); ++child) pending.push_back(child->get());
    }
    for (const dwarf_info::Die* die : created) {
        const Dwarf_P_Die parent = outputDie(*die);
        bool first = true;
        for (const auto& child : die->children) {
            Dwarf_Error error = nullptr;
            // The first child hangs below the parent; each later one is
            // appended after the children linked so far.
            if (first)
                (void)dwarf_die_link(parent, nullptr, outputDie(*child), nullptr, nullptr, &error);
            else
                (void)dwarf_die_link(outputDie(*child), parent, nullptr, nullptr, nullptr, &error);
            first = false;
        }
    }
    return outputDie(root);
}

void DwarfWriter::addAttributes(const dwarf_info::Die& root) {
    // Post-order: a DIE's attributes after those of all its descendants, which
    // fixes the order of the .debug_loc lists and line programs.
    struct Frame {
        const dwarf_info::Die* die;
        std::size_t nextChild;
    };
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.nextChild < top.die->children.size()) {
            const dwarf_info::Die* child = top.die->children[top.nextChild++].get();
            stack.push_back({child, 0});
            continue;
        }
        const dwarf_info::Die* die = top.die;
        stack.pop_back();
        const auto& attributes = die->attributes;
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            if (!repeatsEarlier(attributes.begin(), it)) addAttribute(*die, *it);
        }
    }
}

void DwarfWriter::addAttribute(const dwarf_info::Die& die, const dwarf_info::Attribute& attribute) {
    const uint16_t code = attribute.code;
    const uint16_t form = attribute.form;
    Dwarf_P_Die out = outputDie(die);
    Dwarf_Error error = nullptr;
    if (code == DW_AT_sibling) return;
    // The input's value points into the input's frames; the writer ties each
    // subprogram to its own FDE (frame_section.cpp), and a second value
    // would make the producer refuse the unit.
    if (code == DW_AT_MIPS_fde) return;

    // The rewrite made these native whatever form held them: a block or an
    // expression (one description), or a list pointer.
    if ((code == DW_AT_location || code == DW_AT_segment) && holdsLocation(attribute.formClass)) {
        emitLocation(code, code == DW_AT_location ? attribute.locationList : attribute.segmentLocationList, out);
        return;
    }
    if (form == DW_FORM_addr) {
        require(dwarf_add_AT_targ_address(producer, out, code, attribute.address, 0, &error),
                messages::addressAttribute);
    } else if (isBlockForm(form)) {
        if (attribute.block != nullptr) {
            (void)dwarf_add_AT_block(producer, out, code, static_cast<Dwarf_Small*>(attribute.block->bl_data),
                                     attribute.block->bl_len, &error);
        }
    } else if (isDataForm(form)) {
        if (code == DW_AT_stmt_list) {
            emitLineProgram(die);
        } else if (code == DW_AT_ranges) {
            emitRanges(attribute.ranges, out);
        } else if (code != DW_AT_frame_base && code != DW_AT_location) {
            require(addUnsignedConstant(producer, out, code, attribute.unsignedValue), messages::valueAttribute);
        }
    } else if (form == DW_FORM_string || form == DW_FORM_strp) {
        char* text = const_cast<char*>(attribute.string.c_str());
        if (code == DW_AT_producer)
            require(dwarf_add_AT_producer(out, text, &error), messages::stringAttribute);
        else
            require(dwarf_add_AT_string(producer, out, code, text, &error), messages::stringAttribute);
    } else if (form == DW_FORM_flag || form == DW_FORM_flag_present) {
        // A present flag is true by being there; it carries no value.
        const auto value =
            form == DW_FORM_flag_present ? Dwarf_Small{1} : static_cast<Dwarf_Small>(attribute.flag & 0xFF);
        require(dwarf_add_AT_flag(producer, out, code, value, &error), messages::flagAttribute);
    } else if (form == DW_FORM_sdata) {
        require(addSignedConstant(producer, out, code, attribute.signedValue), messages::valueAttribute);
    } else if (isReferenceForm(form)) {
        const dwarf_info::Die* target = attribute.referencedDie;
        if (target == nullptr) throw std::logic_error(messages::referenceNotPresent);
        const Dwarf_P_Die targetDie = outputDie(*target);
        if (targetDie == nullptr) throw std::logic_error(messages::referenceNotCreated);
        require(dwarf_add_AT_reference(producer, out, code, targetDie, &error), messages::valueAttribute);
    } else if (!isSkippedForm(form)) {
        throw std::logic_error(messages::unhandledForm);
    }
}

void DwarfWriter::writeSections() {
    // Before the producers lay out their bytes: it adds DW_AT_MIPS_fde.
    writeFrameSection();

    const std::vector<SectionEntry>& sections = output->sections();
    const int64_t infoIndex = output->sectionIndex(".debug_info");
    const int64_t abbrevIndex = output->sectionIndex(".debug_abbrev");
    const int64_t lineIndex = output->sectionIndex(".debug_line");
    // Both are rewritten, from owned copies; without either nothing reads
    // the units, and the producer's bytes go as they are.
    const bool rewrite = infoIndex != 0 && abbrevIndex != 0;
    const auto attach = [&](int64_t index, const unsigned char* bytes, std::size_t length) {
        Elf_Scn* scn = index > 0 && static_cast<std::size_t>(index) <= sections.size()
                           ? elf_getscn(output->elf(), static_cast<std::size_t>(index))
                           : nullptr;
        if (scn == nullptr || addDataBlock(scn, dataBlock(bytes, length)) == nullptr)
            throw std::logic_error(messages::sectionData);
    };
    uint64_t infoBase = 0;
    uint64_t abbrevBase = 0;
    uint64_t lineBase = 0;
    for (std::size_t unit = 0; unit < producers_.size(); ++unit) {
        const std::vector<ProducedBlock> blocks = takeSectionBytes(producers_[unit].get());
        unitInfoOffsets_.push_back(infoBase);
        if (rewrite) {
            std::vector<unsigned char> info = joinedSection(blocks, infoIndex);
            std::vector<unsigned char> abbreviations = joinedSection(blocks, abbrevIndex);
            if (!info.empty()) {
                fillSectionOffsets(info, abbreviations, sectionOffsets_);
                if (unit > 0) relocateUnit(info, abbreviations, abbrevBase, lineBase);
            }
            for (auto [index, bytes] : {std::pair{abbrevIndex, &abbreviations}, std::pair{infoIndex, &info}}) {
                if (bytes->empty()) continue;
                unitBytes_.push_back(std::move(*bytes));
                attach(index, unitBytes_.back().data(), unitBytes_.back().size());
            }
        }
        for (const ProducedBlock& block : blocks) {
            if (block.elfIndex == 0) continue;
            if (rewrite && (block.elfIndex == infoIndex || block.elfIndex == abbrevIndex)) continue;
            attach(block.elfIndex, block.bytes, block.length);
        }
        infoBase += sectionLength(blocks, infoIndex);
        abbrevBase += sectionLength(blocks, abbrevIndex);
        lineBase += sectionLength(blocks, lineIndex);
    }
    writeLocSection();
    writeRangesSection();
    writeAddressRangesSection();
}

}  // namespace dwarf_output
