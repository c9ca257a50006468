/*
 * Joins libdwarf's view of a location attribute to the byte-level list decoder. The sections are
 * viewed once, when a LocationInput is built, and the facts of a unit are read again only when
 * another root DIE is passed. For each attribute, its form is turned into a LocationSource, the
 * enclosing function gives the origin of the positions, and decodeLocationList fills the target
 * from these. The unit facts and scratch buffers live in the LocationInput and are overwritten by
 * later calls, so one input serves one reading at a time.
 */
#include "dwarf_input/location_list_reader.h"

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/line_program_input.h"

namespace dwarf_info {

namespace {

// The front-end code position that `address` is in the function enclosing
// `die`: positions count from the function's low_pc, as the finalizer's
// register map and index map count them. Without an enclosing function with
// a low_pc there is nothing to count from, and the address stays.
PositionOrigin positionOrigin(const Die& die) {
    for (const Die* up = die.parent; up != nullptr; up = up->parent) {
        // Lexical blocks and other nested scopes are passed over; the nearest subprogram decides,
        // even when it has no low_pc and an outer one does. With a low_pc of 0x1000, a description
        // over [0x1010, 0x1020) ends up as [0x10, 0x20).
        if (up->tag != DW_TAG_subprogram) continue;
        const Attribute* low = up->findAttribute(DW_AT_low_pc);
        if (low != nullptr && low->formClass == classAddress) return {low->address, true};
        return {};
    }
    return {};
}

// A section that cannot be viewed as libdwarf reads it is marked so; the
// lists that need it fail when they are read, and no sooner.
SectionSpan viewedSection(Elf* elf, const char* name, std::vector<unsigned char>& copy, bool& unviewable) {
    try {
        return relocatedSection(elf, name, copy);
    } catch (const BadDwarf&) {
        unviewable = true;
        copy.clear();
        return {};
    }
}

// The value of the root's `code`, a section offset; 0 when it has none.
uint64_t rootOffset(Dwarf_Debug debug, Dwarf_Die root, Dwarf_Half code) {
    Dwarf_Error error = nullptr;
    Dwarf_Attribute attribute = nullptr;
    const int found = dwarf_attr(root, code, &attribute, &error);
    if (found == DW_DLV_NO_ENTRY) return 0;
    requireOk(found, error, messages::unhandled);
    // Taken only once the attribute exists, so that it is released even when the read below
    // throws.
    const DwarfAllocation owner(debug, attribute, DW_DLA_ATTR);
    Dwarf_Off offset = 0;
    requireOk(dwarf_global_formref(attribute, &offset, &error), error, messages::unhandled);
    return offset;
}

}  // namespace

LocationInput::LocationInput(Elf* elf) {
    // Each section gets a buffer of its own that is a member, so relocated bytes live as long as
    // the spans in sections_.
    sections_.loc = viewedSection(elf, ".debug_loc", relocated_[0], sections_.locUnviewable);
    sections_.loclists = viewedSection(elf, ".debug_loclists", relocated_[1], sections_.loclistsUnviewable);
    sections_.addr = viewedSection(elf, ".debug_addr", relocated_[2], sections_.addrUnviewable);
}

const LocationUnit& LocationInput::unit(Dwarf_Debug debug, Dwarf_Die root, const CompilationUnit& unit) {
    // root_ starts out null, so without the null test a unit without a root would match the empty
    // cache and get default sizes instead of its own.
    if (root == nullptr || root != root_) {
        unit_ = readLocationUnit(debug, root, unit.version, unit.addressSize, unit.offsetSize);
        // Set after the read: if that throws, root_ and unit_ still describe the same earlier
        // unit.
        root_ = root;
    }
    return unit_;
}

LocationUnit readLocationUnit(Dwarf_Debug debug, Dwarf_Die root, uint16_t version, unsigned addressSize,
                              unsigned offsetSize) {
    LocationUnit unit;
    unit.version = version;
    unit.addressSize = static_cast<uint8_t>(addressSize);
    unit.offsetSize = static_cast<uint8_t>(offsetSize);
    if (root == nullptr) return unit;
    Dwarf_Error error = nullptr;
    Dwarf_Addr low = 0;
    const int found = dwarf_lowpc(root, &low, &error);
    if (found == DW_DLV_OK) {
        unit.baseAddress = low;
    } else if (found == DW_DLV_ERROR) {
        // An unreadable low_pc does not stop the read, the base address stays 0; a failure on
        // either base below throws.
        discardError(debug, error);
    }
    unit.addrBase = rootOffset(debug, root, DW_AT_addr_base);
    unit.loclistsBase = rootOffset(debug, root, DW_AT_loclists_base);
    return unit;
}

AttributeLocation::AttributeLocation(Dwarf_Debug debug, Dwarf_Attribute handle, uint16_t version) {
    Dwarf_Error error = nullptr;
    Dwarf_Half form = 0;
    requireOk(dwarf_whatform(handle, &form, &error), error, messages::unhandled);
    switch (form) {
    case DW_FORM_exprloc: {
        Dwarf_Unsigned length = 0;
        Dwarf_Ptr expression = nullptr;
        requireOk(dwarf_formexprloc(handle, &length, &expression, &error), error, messages::unhandled);
        source_ = LocationSource::expressionOf(static_cast<const unsigned char*>(expression), length);
        return;
    }
    case DW_FORM_block:
    case DW_FORM_block1:
    case DW_FORM_block2:
    case DW_FORM_block4: {
        Dwarf_Block* block = nullptr;
        requireOk(dwarf_formblock(handle, &block, &error), error, messages::unhandled);
        // source_ holds only a pointer into the block, so the block must stay allocated until the
        // expression is decoded.
        block_.emplace(debug, block, DW_DLA_BLOCK);
        source_ = LocationSource::expressionOf(static_cast<const unsigned char*>(block->bl_data), block->bl_len);
        return;
    }
    case DW_FORM_data4:
    case DW_FORM_data8:
        // From DWARF 4 on these forms are plain constants, and the break leads to the refusal at
        // the end; in version 3 a data4 of 0x40 names the list at offset 0x40.
        if (version >= 4) break;
        [[fallthrough]];
    case DW_FORM_sec_offset: {
        Dwarf_Off offset = 0;
        if (dwarf_global_formref(handle, &offset, &error) != DW_DLV_OK) {
            // The first error is released before the handle is reused for the second attempt,
            // which reads the value as an unsigned constant.
            discardError(debug, error);
            Dwarf_Unsigned value = 0;
            requireOk(dwarf_formudata(handle, &value, &error), error, messages::unhandled);
            offset = value;
        }
        source_ = LocationSource::listAt(offset);
        return;
    }
    case DW_FORM_loclistx: {
        if (version < 5) break;
        Dwarf_Unsigned index = 0;
        requireOk(dwarf_formudata(handle, &index, &error), error, messages::unhandled);
        source_ = LocationSource::listIndexed(index);
        return;
    }
    default:
        break;
    }
    refuseLocation("Location of a form that names none.");
}

std::optional<uint64_t> readLocationList(LocationInput& input, Dwarf_Debug debug, Dwarf_Die root, const Die& die,
                                         Dwarf_Attribute handle, LocationList& target) {
    if (die.unit == nullptr) refuseLocation("Location of a DIE of no unit.");
    CompilationUnit& unit = *die.unit;
    // A named local, since it may own the block whose bytes the decoder reads.
    const AttributeLocation location(debug, handle, unit.version);
    // The target is replaced only after the whole list has decoded, so a throw leaves it as it
    // was, though the unit's bytes and operations may already have grown.
    return decodeLocationList(input.sections(), input.unit(debug, root, unit), location.source(), positionOrigin(die),
                              unit.bytes, unit.operations, input.scratch(), target);
}

}  // namespace dwarf_info
