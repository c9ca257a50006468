#include "dwarf_output/value_gatherer.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "common/errors.h"
#include "dwarf_input/location_operations.h"
#include "dwarf_output/attribute_forms.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

void require(bool taken, const char* message) {
    if (!taken) throw common::InputError(message);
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
           formClass == dwarf_info::classLoclistptr || formClass == dwarf_info::classLoclist;
}

bool isReferenceForm(uint16_t form) { return form >= DW_FORM_ref_addr && form <= DW_FORM_ref_udata; }

// A list of an attribute other than these is not rewritten: its addresses
// and offsets are the front end's.
bool holdsRewrittenList(uint16_t code) {
    return code == DW_AT_location || code == DW_AT_segment || code == DW_AT_ranges;
}

bool namesNothingOfTheFrontEnd(const dwarf_info::LocationList& expression,
                               const dwarf_info::OperationStore& operations) {
    return std::all_of(expression.begin(), expression.end(), [&](const dwarf_info::LocationListEntry& entry) {
        return dwarf_info::namesNothingOfTheFrontEnd(operations.find(entry.ops));
    });
}

// A member's offset as DWARF 2 has it: a block that adds the offset to the
// structure's address. DWARF 2 readers know no constant here, and those of
// DWARF 3 take a data4 or data8 for a location list's offset.
std::vector<unsigned char> memberOffsetBlock(int64_t offset) {
    std::vector<unsigned char> block;
    if (offset >= 0) {
        block.push_back(DW_OP_plus_uconst);
        common::appendUleb128(block, static_cast<uint64_t>(offset));
    } else {
        block.push_back(DW_OP_consts);
        common::appendSleb128(block, offset);
        block.push_back(DW_OP_plus);
    }
    return block;
}

// DWARF allows one value per attribute and DIE; malformed input keeps the
// first value.
bool repeatsEarlier(dwarf_info::DieAttributes::const_iterator first,
                    dwarf_info::DieAttributes::const_iterator attribute) {
    return std::any_of(first, attribute, [&](const dwarf_info::Attribute& earlier) {
        return earlier.code == attribute->code;
    });
}

}  // namespace

void ValueGatherer::gather(dwarf_info::Die& root, unsigned addressSize) {
    // Post-order: a DIE's attributes after those of all its descendants, which
    // fixes the order of the .debug_loc and .debug_ranges lists.
    struct Frame {
        dwarf_info::Die* die;
        std::size_t nextChild;
    };
    std::vector<Frame> stack{{&root, 0}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.nextChild < top.die->children.size()) {
            dwarf_info::Die* child = top.die->children[top.nextChild++];
            stack.push_back({child, 0});
            continue;
        }
        dwarf_info::Die* die = top.die;
        stack.pop_back();
        uint32_t number = 0;
        if (!dies_.find(die, number)) throw std::logic_error(messages::cannotCreateDie);
        const std::size_t first = dies_.values.size();
        auto& attributes = die->attributes;
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            if (!repeatsEarlier(attributes.begin(), it)) addAttribute(*it, die->unitBytes(), die->unitOperations(), addressSize);
        }
        dies_.dies[number].firstValue = static_cast<uint32_t>(first);
        dies_.dies[number].valueCount = static_cast<uint32_t>(dies_.values.size() - first);
        // The values hold all that is written of the DIE: what its
        // attributes hold out of line (lists) goes now, not after the whole
        // program is written, and so does the list of its children, whose
        // values came before. The attributes' slots go with the unit.
        attributes.clear();
        die->children.clear();
    }
}

void ValueGatherer::addValue(const OutputValue& value) {
    // A DIE's values are counted in 32 bits.
    if (dies_.values.size() >= 0xFFFFFFFFu) throw common::InputError(messages::valueAttribute);
    dies_.values.push_back(value);
}

void ValueGatherer::addValue(uint16_t code, uint16_t form, uint64_t value, const unsigned char* bytes,
                             uint64_t length) {
    if (length > 0xFFFFFFFFu) throw common::InputError(messages::blockTooLarge);
    addValue(OutputValue{code, form, value, bytes, length});
}

void ValueGatherer::addAttribute(dwarf_info::Attribute& attribute, const dwarf_info::UnitBytes& bytes,
                                 const dwarf_info::OperationStore& operations, unsigned addressSize) {
    const uint16_t code = attribute.code;
    const uint16_t form = attribute.form;
    // The unit encoder writes its own, where the output's tree needs one.
    if (code == DW_AT_sibling) return;
    // The input's value points into the input's frames; the writer ties each
    // subprogram to its own FDE.
    if (code == DW_AT_MIPS_fde) return;
    // Left out whatever its form: it names a front-end register, and no
    // native location is relative to it (those relative to the front end's
    // frame base are lost). The finalizer's frame-pointer data would give
    // a native one, but nothing would read it, and where the frame pointer
    // moves between registers it would take a list of its own.
    if (code == DW_AT_frame_base) return;
    // Their expressions name the caller's front-end registers at the call.
    if (code == DW_AT_call_value || code == DW_AT_GNU_call_site_value) return;
    // The merged file has no type units for a signature to name.
    if (form == DW_FORM_ref_sig8) return;
    const uint32_t formClass = attribute.formClass;
    if ((formClass == dwarf_info::classLoclistptr || formClass == dwarf_info::classRangelistptr) &&
        !holdsRewrittenList(code))
        return;

    // The rewrite made these native whatever form held them: a block or an
    // expression (one description), or a list pointer.
    if ((code == DW_AT_location || code == DW_AT_segment) && holdsLocation(attribute.formClass)) {
        const std::optional<OutputValue> location =
            locations_.add(code, code == DW_AT_location ? attribute.locationList() : attribute.segmentLocationList(),
                           operations, addressSize, bytes);
        if (location) addValue(*location);
        return;
    }
    if (code == DW_AT_data_member_location && attribute.formClass == dwarf_info::classConstant) {
        const int64_t offset = form == DW_FORM_sdata ? attribute.signedValue
                                                     : static_cast<int64_t>(attribute.unsignedValue);
        const std::vector<unsigned char>& block = memberOffsets_.emplace_back(memberOffsetBlock(offset));
        addValue(code, DW_FORM_block, 0, block.data(), block.size());
        return;
    }
    // No rewrite translates any other expression: it is kept, as a block of
    // the same bytes, where it means in native code what it meant.
    if (formClass == dwarf_info::classExprloc) {
        const unsigned char* block = bytes.find(attribute.block);
        if (block != nullptr && namesNothingOfTheFrontEnd(attribute.locationList(), operations)) {
            addValue(code, DW_FORM_block, 0, block, attribute.block.length);
        }
        return;
    }
    if (form == DW_FORM_addr) {
        require(takesAddress(code), messages::addressAttribute);
        addValue(code, DW_FORM_addr, attribute.address);
    } else if (isBlockForm(form)) {
        if (const unsigned char* block = bytes.find(attribute.block)) {
            addValue(code, DW_FORM_block, 0, block, attribute.block.length);
        }
    } else if (isDataForm(form)) {
        if (code == DW_AT_stmt_list) {
            // The root's rows are written already; the unit's root takes the
            // DW_AT_stmt_list when it has any.
        } else if (code == DW_AT_ranges) {
            const std::optional<OutputValue> ranges = ranges_.add(attribute.ranges(), addressSize);
            if (ranges) addValue(*ranges);
        } else if (code != DW_AT_location) {
            addValue(code, unsignedConstantForm(code, attribute.unsignedValue), attribute.unsignedValue);
        }
    } else if (form == DW_FORM_string || form == DW_FORM_strp) {
        require(code == DW_AT_producer || takesString(code), messages::stringAttribute);
        // Stored once however many DIEs share it.
        addValue(code, DW_FORM_strp, strings_.add(attribute.text(bytes)));
    } else if (form == DW_FORM_flag || form == DW_FORM_flag_present) {
        // A present flag is true by being there; it carries no value.
        const uint64_t value = form == DW_FORM_flag_present ? 1 : (attribute.flag & 0xFF);
        addValue(code, DW_FORM_flag, value);
    } else if (form == DW_FORM_sdata) {
        addValue(code, signedConstantForm(code, attribute.signedValue), static_cast<uint64_t>(attribute.signedValue));
    } else if (isReferenceForm(form)) {
        const dwarf_info::Die* target = attribute.referencedDie;
        if (target == nullptr) throw common::InputError(messages::referenceNotPresent);
        uint32_t number = 0;
        if (!dies_.find(target, number)) throw common::InputError(messages::referenceNotCreated);
        require(takesReference(code), messages::valueAttribute);
        addValue(code, DW_FORM_ref4, number);
    } else {
        throw common::InputError(messages::unhandledForm);
    }
}

}  // namespace dwarf_output
