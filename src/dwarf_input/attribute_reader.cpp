#include "dwarf_input/attribute_reader.h"

#include <cstring>

#include <dwarf.h>

#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"
#include "dwarf_input/dwarf_reader.h"
#include "dwarf_input/form_class.h"
#include "dwarf_input/input_handles.h"
#include "dwarf_input/location_list_reader.h"
#include "dwarf_input/producer_check.h"
#include "dwarf_input/range_list_reader.h"

namespace dwarf_info {

namespace {

void readConstant(Dwarf_Debug debug, Dwarf_Attribute handle, Attribute& attribute) {
    Dwarf_Error error = nullptr;
    Dwarf_Unsigned value = 0;
    if (dwarf_formudata(handle, &value, &error) == DW_DLV_OK) {
        attribute.unsignedValue = value;
        return;
    }
    // A negative DW_FORM_sdata: only the signed field is set.
    discardError(debug, error);
    Dwarf_Signed signedValue = 0;
    requireOk(dwarf_formsdata(handle, &signedValue, &error), error, messages::unchecked);
    attribute.signedValue = signedValue;
}

// Offsets of lineptr, loclistptr and rangelistptr values: libdwarf gives a
// section offset for some forms and a plain constant for others.
void readSectionOffset(Dwarf_Debug debug, Dwarf_Attribute handle, Attribute& attribute) {
    Dwarf_Error error = nullptr;
    Dwarf_Off offset = 0;
    if (dwarf_global_formref(handle, &offset, &error) == DW_DLV_OK) {
        attribute.unsignedValue = offset;
        return;
    }
    discardError(debug, error);
    readConstant(debug, handle, attribute);
}

// A unit-relative offset where libdwarf gives one, else (DW_FORM_ref_addr)
// the offset in .debug_info; reference resolution tells them apart by form.
void readReference(Dwarf_Debug debug, Dwarf_Attribute handle, Attribute& attribute) {
    Dwarf_Error error = nullptr;
    Dwarf_Off offset = 0;
    if (dwarf_formref(handle, &offset, &error) != DW_DLV_OK) {
        discardError(debug, error);
        requireOk(dwarf_global_formref(handle, &offset, &error), error, messages::unchecked);
    }
    attribute.unsignedValue = offset;
}

// A 16-byte constant becomes a block of 16 bytes.
void readData16(Dwarf_Attribute handle, CompilationUnit& unit, Attribute& attribute) {
    Dwarf_Error error = nullptr;
    Dwarf_Form_Data16 value;
    requireOk(dwarf_formdata16(handle, &value, &error), error, messages::unchecked);
    attribute.block = unit.bytes.add(value.fd_data, sizeof value.fd_data);
}

// The block's bytes are copied into the unit; libdwarf's block goes at once.
void readBlock(Dwarf_Debug debug, Dwarf_Attribute handle, CompilationUnit& unit, Attribute& attribute) {
    Dwarf_Error error = nullptr;
    Dwarf_Block* block = nullptr;
    requireOk(dwarf_formblock(handle, &block, &error), error, messages::unchecked);
    const DwarfAllocation owner(debug, block, DW_DLA_BLOCK);
    attribute.block = unit.bytes.add(block->bl_data, block->bl_len);
}

// A DWARF 5 list names its list by an index into the unit's offset table
// (DW_FORM_loclistx, DW_FORM_rnglistx) or by its offset in the section.
void readListValue(Dwarf_Debug debug, Dwarf_Attribute handle, uint16_t form, Attribute& attribute) {
    if (form != DW_FORM_loclistx && form != DW_FORM_rnglistx) {
        readSectionOffset(debug, handle, attribute);
        return;
    }
    Dwarf_Error error = nullptr;
    Dwarf_Unsigned index = 0;
    requireOk(dwarf_formudata(handle, &index, &error), error, messages::unchecked);
    attribute.unsignedValue = index;
}

void readValue(Dwarf_Debug debug, Dwarf_Attribute handle, uint16_t form, uint32_t& formClass,
               CompilationUnit& unit, Attribute& attribute) {
    Dwarf_Error error = nullptr;
    switch (formClass) {
    case classUnknown:
    case classMacptr:
    case classFrameptr:
        throw BadDwarf(messages::unimplemented);
    case classAddress: {
        Dwarf_Addr address = 0;
        requireOk(dwarf_formaddr(handle, &address, &error), error, messages::unchecked);
        attribute.address = address;
        break;
    }
    case classBlock:
        readBlock(debug, handle, unit, attribute);
        break;
    case classConstant:
        if (form == DW_FORM_data16) {
            readData16(handle, unit, attribute);
            formClass = classBlock;
        } else {
            readConstant(debug, handle, attribute);
        }
        break;
    case classExprloc: {
        // Only DW_FORM_exprloc has this class, and no offset or constant
        // call reads it; the expression itself is decoded as a location
        // list where the attribute needs one, so its length is all kept.
        Dwarf_Unsigned length = 0;
        Dwarf_Ptr expression = nullptr;
        requireOk(dwarf_formexprloc(handle, &length, &expression, &error), error, messages::unchecked);
        attribute.unsignedValue = length;
        break;
    }
    case classLineptr:
    case classLoclistptr:
    case classRangelistptr:
        readSectionOffset(debug, handle, attribute);
        break;
    case classFlag: {
        Dwarf_Bool flag = 0;
        requireOk(dwarf_formflag(handle, &flag, &error), error, messages::unchecked);
        attribute.flag = static_cast<uint8_t>(flag);
        break;
    }
    case classReference:
        if (form == DW_FORM_ref_sig8) {
            // A type unit's signature: no DIE of the units read, and the
            // writer leaves it out.
            Dwarf_Sig8 signature;
            requireOk(dwarf_formsig8(handle, &signature, &error), error, messages::unchecked);
            std::memcpy(&attribute.unsignedValue, signature.signature, sizeof signature.signature);
        } else {
            readReference(debug, handle, attribute);
        }
        break;
    case classString: {
        char* text = nullptr;
        requireOk(dwarf_formstring(handle, &text, &error), error, messages::unchecked);
        attribute.block = unit.bytes.add(text, text != nullptr ? std::strlen(text) : 0);
        break;
    }
    case classLoclist:
    case classRnglist:
        readListValue(debug, handle, form, attribute);
        break;
    case classMacroptr:
    case classAddrptr:
    case classLoclistsptr:
    case classRnglistsptr:
    case classStroffsetsptr:
        readSectionOffset(debug, handle, attribute);
        break;
    default:
        // Classes libdwarf may add later carry no value in the model; the
        // writer refuses what it cannot emit.
        break;
    }
}

// An expression of an attribute that no rewrite translates: decoded, for
// the writer to tell whether it names anything of the front end, and its
// bytes copied into the unit's, to be written as a block.
void readOtherExpression(DwarfReader& reader, Die& die, Dwarf_Attribute handle, Attribute& attribute) {
    Dwarf_Error error = nullptr;
    Dwarf_Unsigned length = 0;
    Dwarf_Ptr expression = nullptr;
    requireOk(dwarf_formexprloc(handle, &length, &expression, &error), error, messages::unchecked);
    attribute.block = die.unit->bytes.add(expression, static_cast<std::size_t>(length));
    readLocationList(reader.locationInput(), reader.debug, reader.unitRoot, die, handle, attribute.locationList());
}

// A subprogram starting below its unit is made to start at the unit's
// low_pc; the unit's root, read first, lowers the bound. Until the root has
// given a low_pc there is no bound, and no subprogram is moved.
void clampLowPc(Die& die, Attribute& attribute) {
    CompilationUnit& unit = *die.unit;
    if (attribute.address >= unit.lowestLowPc) return;
    if (die.tag == DW_TAG_compile_unit) {
        unit.lowestLowPc = attribute.address;
    } else if (die.tag == DW_TAG_subprogram && unit.lowestLowPc != noLowPc) {
        attribute.address = unit.lowestLowPc;
    }
}

}  // namespace

void readAttributeValue(DwarfReader& reader, Dwarf_Attribute handle, Attribute& attribute, CompilationUnit& unit) {
    Dwarf_Error error = nullptr;
    Dwarf_Half code = 0;
    Dwarf_Half form = 0;
    Dwarf_Half directForm = 0;
    requireOk(dwarf_whatattr(handle, &code, &error), error, messages::unchecked);
    requireOk(dwarf_whatform(handle, &form, &error), error, messages::unchecked);
    requireOk(dwarf_whatform_direct(handle, &directForm, &error), error, messages::unchecked);
    // libdwarf takes the wrong size for these two forms when it steps over
    // them, and the DIEs after them would be read from the wrong bytes.
    if (form == DW_FORM_strx3 || form == DW_FORM_addrx3) throw BadDwarf(messages::threeByteIndex);
    uint32_t formClass = formClassOf(unit.version, code, unit.offsetSize, form);
    readValue(reader.debug, handle, form, formClass, unit, attribute);
    attribute.code = code;
    attribute.form = form;
    attribute.directForm = directForm;
    attribute.formClass = static_cast<uint8_t>(formClass);
}

void applyAttributeCodeRules(DwarfReader& reader, Die& die, Dwarf_Die dieHandle, Attribute& attribute,
                             Dwarf_Attribute handle) {
    switch (attribute.code) {
    case DW_AT_location:
    case DW_AT_data_member_location:
    case DW_AT_frame_base:
    case DW_AT_vtable_elem_location:
    case DW_AT_segment: {
        // A constant (a member's offset, most often) is no location and
        // stays the constant it is.
        if (attribute.formClass == classConstant) break;
        const bool notRewritten =
            attribute.code == DW_AT_data_member_location || attribute.code == DW_AT_vtable_elem_location;
        if (attribute.formClass == classExprloc && notRewritten) {
            readOtherExpression(reader, die, handle, attribute);
            break;
        }
        if (die.unit->version >= 5 && (attribute.formClass == classLoclist || attribute.formClass == classLoclistptr)) {
            reader.requireList(ListSection::locations, die, attribute);
        }
        LocationList& list =
            attribute.code == DW_AT_segment ? attribute.segmentLocationList() : attribute.locationList();
        if (std::optional<uint64_t> offset =
                readLocationList(reader.locationInput(), reader.debug, reader.unitRoot, die, handle, list)) {
            attribute.unsignedValue = *offset;
        }
        break;
    }
    case DW_AT_low_pc:
        clampLowPc(die, attribute);
        break;
    case DW_AT_call_value:
    case DW_AT_GNU_call_site_value:
        // Left out by the writer, whatever they hold.
        break;
    case DW_AT_producer:
        checkProducer(reader, *die.unit, die.text(attribute));
        break;
    case DW_AT_macro_info:
    case DW_AT_macros:
        throw BadDwarf(messages::macroInfo);
    case DW_AT_ranges:
        if (die.unit->version >= 5 && (attribute.formClass == classRnglist || attribute.formClass == classRangelistptr)) {
            reader.requireList(ListSection::ranges, die, attribute);
        }
        readRangeList(reader, die, dieHandle, attribute, handle);
        break;
    default:
        if (attribute.formClass == classExprloc) readOtherExpression(reader, die, handle, attribute);
        break;
    }
}

void normaliseHighPc(Die& die, std::optional<uint64_t> lowPcAsRead) {
    if (!lowPcAsRead) return;
    for (Attribute& attribute : die.attributes) {
        if (attribute.code != DW_AT_high_pc || attribute.formClass != classConstant) continue;
        // Exactly one of the two value fields is set by the constant reader.
        const uint64_t length =
            attribute.signedValue != 0 ? static_cast<uint64_t>(attribute.signedValue) : attribute.unsignedValue;
        attribute.form = DW_FORM_addr;
        attribute.directForm = DW_FORM_addr;
        attribute.formClass = classAddress;
        attribute.address = *lowPcAsRead + length;
        attribute.unsignedValue = 0;
        attribute.signedValue = 0;
    }
}

}  // namespace dwarf_info
