/*
 * Encodes one unit in a single forward walk over its DIEs, which are numbered in pre-order. Each
 * DIE's values are copied, extended and sorted; that list then picks or creates the abbreviation
 * and is written after its code. References go out as four zero bytes and are filled in once every
 * DIE's offset is known, as is the unit length at the front. A stack of subtree ends tells where
 * each list of children closes.
 */
#include "dwarf_output/unit_encoder.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "common/errors.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

using common::appendLittleEndian;
using common::appendUleb128;

constexpr unsigned char unitVersion = 2;
constexpr std::size_t referenceSize = 4;

// Seven bits a byte, lowest first, with the high bit set on all but the last: 300 gives AC 02.
// Zero still takes one byte.
void appendUlebTo(std::string& out, uint64_t value) {
    do {
        unsigned char byte = value & 0x7f;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        out.push_back(static_cast<char>(byte));
    } while (value != 0);
}

class Encoder {
public:
    Encoder(const OutputDies& dies, uint32_t first, uint32_t end, unsigned addressSize)
        : dies_(dies), first_(first), end_(end), addressSize_(addressSize), offsets_(end - first, 0) {}

    // Good for one call per Encoder: the result is moved out of unit_, and the codes, offsets and
    // fixups stay filled.
    EncodedUnit run(uint64_t abbreviationOffset, std::optional<uint64_t> lineOffset) {
        if (abbreviationOffset > 0xFFFFFFFFu) throw common::InputError(messages::unitTooLarge);
        unit_.info.reserve(sizeBound(lineOffset.has_value()));
        appendLittleEndian(unit_.info, 0, 4);  // unit_length, known at the end
        appendLittleEndian(unit_.info, unitVersion, 2);
        appendLittleEndian(unit_.info, abbreviationOffset, 4);
        unit_.info.push_back(static_cast<unsigned char>(addressSize_));

        std::vector<uint32_t> open;  // subtree ends of the DIEs whose children are being written
        for (uint32_t number = first_; number < end_; ++number) {
            // Several subtrees can end at the same DIE, and each needs its own null entry. If DIE
            // 1 holds 2, which holds 3, and 4 is the next child of the root, two zeros precede 4.
            while (!open.empty() && open.back() == number) {
                unit_.info.push_back(0);
                open.pop_back();
            }
            const OutputDie& die = dies_.dies[number];
            const bool hasChildren = die.subtreeEnd > number + 1;
            // A subtree that ends where its parent's does has no later sibling, so it gets no
            // DW_AT_sibling. Otherwise its end is the number of that sibling, which writeValue
            // turns into an offset like any other reference.
            const uint32_t parentEnd = open.empty() ? end_ : open.back();
            // A copy, since the values added below and the sort must not disturb the run shared in
            // dies_.
            values_.assign(dies_.values.begin() + die.firstValue,
                           dies_.values.begin() + die.firstValue + die.valueCount);
            // Only the root's children: readers skip whole subprograms and types.
            if (open.size() == 1 && hasChildren && die.subtreeEnd < parentEnd)
                values_.push_back(OutputValue{DW_AT_sibling, DW_FORM_ref4, die.subtreeEnd});
            if (number == first_ && lineOffset)
                values_.push_back(OutputValue{DW_AT_stmt_list, DW_FORM_data4, *lineOffset});
            if (die.fdeOffset != OutputDie::noFde)
                values_.push_back(OutputValue{DW_AT_MIPS_fde, DW_FORM_data4, die.fdeOffset});
            // Codes are unique within a DIE: the writer keeps one value per attribute.
            std::sort(values_.begin(), values_.end(),
                      [](const OutputValue& a, const OutputValue& b) { return a.code < b.code; });

            // Taken before the code is written, because a reference points at the DIE's
            // abbreviation code.
            offsets_[number - first_] = unit_.info.size();
            // Reads values_, so it must follow the additions and the sort; the values are then
            // written in the very order the abbreviation declares.
            appendUleb128(unit_.info, abbreviationCode(die.tag, hasChildren));
            for (const OutputValue& value : values_) writeValue(value);
            if (hasChildren) open.push_back(die.subtreeEnd);
        }
        // The loop closes a subtree only on reaching the DIE after it, so those that end with the
        // unit, the root's among them, are still open here.
        unit_.info.insert(unit_.info.end(), open.size(), 0);
        unit_.abbreviations.push_back(0);

        // Waits for the whole walk, as a target may come later than its reference. In a unit
        // starting at DIE 10, target 12 takes offsets_[2].
        for (const auto& [at, target] : fixups_) {
            if (target < first_ || target >= end_) throw common::InputError(messages::referenceNotCreated);
            patch(at, offsets_[target - first_]);
        }
        // The length leaves out its own four bytes. Values from 0xFFFFFFF0 up are reserved in
        // 32-bit DWARF, so they cannot stand as a length.
        if (unit_.info.size() - 4 >= 0xFFFFFFF0u) throw common::InputError(messages::unitTooLarge);
        patch(0, unit_.info.size() - 4);
        return std::move(unit_);
    }

private:
    // What run writes, but for the abbreviation codes, taken at the size of
    // the largest a unit of this many DIEs can have: the bytes, megabytes for
    // a large program, are made once rather than grown through twice their
    // size.
    std::size_t sizeBound(bool hasLineOffset) const {
        // Each DIE adds at most one abbreviation, so no code exceeds the number of DIEs: with 200
        // DIEs every code is counted as two bytes.
        const std::size_t codeSize = common::uleb128Size(end_ - first_);
        // The header's 4 + 2 + 4 + 1 bytes, then the root's DW_AT_stmt_list.
        std::size_t size = 11 + (hasLineOffset ? 4 : 0);
        std::vector<uint32_t> open;
        // Follows the same walk and conditions as run; a value added there needs its size here, or
        // the buffer may grow after all.
        for (uint32_t number = first_; number < end_; ++number) {
            while (!open.empty() && open.back() == number) open.pop_back();
            const OutputDie& die = dies_.dies[number];
            const bool hasChildren = die.subtreeEnd > number + 1;
            const uint32_t parentEnd = open.empty() ? end_ : open.back();
            if (open.size() == 1 && hasChildren && die.subtreeEnd < parentEnd) size += referenceSize;
            if (die.fdeOffset != OutputDie::noFde) size += 4;
            size += codeSize;
            for (uint32_t value = die.firstValue; value < die.firstValue + die.valueCount; ++value)
                size += valueSize(dies_.values[value]);
            if (hasChildren) {
                open.push_back(die.subtreeEnd);
                ++size;  // the null entry that ends its children
            }
        }
        return size;
    }

    // Keep in step with writeValue, form by form. The result only sets the reserved capacity,
    // never the bytes written.
    std::size_t valueSize(const OutputValue& value) const {
        switch (value.form) {
        case DW_FORM_addr: return addressSize_;
        case DW_FORM_data1: case DW_FORM_flag: return 1;
        case DW_FORM_data2: return 2;
        case DW_FORM_data4: case DW_FORM_strp: return 4;
        case DW_FORM_data8: return 8;
        case DW_FORM_udata: return common::uleb128Size(value.value);
        case DW_FORM_sdata: return common::sleb128Size(static_cast<int64_t>(value.value));
        case DW_FORM_block: return common::uleb128Size(value.length) + value.length;
        case DW_FORM_ref4: return referenceSize;
        default: return 0;  // writeValue refuses it
        }
    }

    // The key is also the body of the table entry. A DIE of tag 0x2e with children and one
    // DW_AT_name (0x03) as DW_FORM_strp (0x0e) has the key 2E 01 03 0E; as the first entry it is
    // stored as 01 2E 01 03 0E 00 00.
    uint64_t abbreviationCode(uint16_t tag, bool hasChildren) {
        key_.clear();
        appendUlebTo(key_, tag);
        key_.push_back(hasChildren ? 1 : 0);
        for (const OutputValue& value : values_) {
            appendUlebTo(key_, value.code);
            appendUlebTo(key_, value.form);
        }
        // Looked up before inserting: most DIEs reuse an abbreviation, and an
        // insertion would make a node first.
        const auto found = codes_.find(key_);
        if (found != codes_.end()) return found->second;
        // Zero is not available as a code: in .debug_info it is the null entry that ends a list of
        // children.
        const uint64_t code = codes_.size() + 1;
        codes_.emplace(key_, code);
        appendUleb128(unit_.abbreviations, code);
        unit_.abbreviations.insert(unit_.abbreviations.end(), key_.begin(), key_.end());
        // A pair of zeros, in place of an attribute and a form, ends the entry.
        unit_.abbreviations.push_back(0);
        unit_.abbreviations.push_back(0);
        return code;
    }

    void writeValue(const OutputValue& value) {
        std::vector<unsigned char>& out = unit_.info;
        switch (value.form) {
        case DW_FORM_addr: appendLittleEndian(out, value.value, addressSize_); break;
        case DW_FORM_data1: case DW_FORM_flag: appendLittleEndian(out, value.value, 1); break;
        case DW_FORM_data2: appendLittleEndian(out, value.value, 2); break;
        case DW_FORM_data4: case DW_FORM_strp: appendLittleEndian(out, value.value, 4); break;
        case DW_FORM_data8: appendLittleEndian(out, value.value, 8); break;
        case DW_FORM_udata: appendUleb128(out, value.value); break;
        case DW_FORM_sdata: common::appendSleb128(out, static_cast<int64_t>(value.value)); break;
        case DW_FORM_block:
            appendUleb128(out, value.length);
            out.insert(out.end(), value.bytes, value.bytes + value.length);
            break;
        case DW_FORM_ref4:
            // The value is the target's DIE number, not an offset; the place is noted before the
            // zeros are appended, so it names their first byte.
            fixups_.emplace_back(out.size(), static_cast<uint32_t>(value.value));
            out.insert(out.end(), referenceSize, 0);
            break;
        default: throw std::logic_error(messages::unhandledForm);
        }
    }

    // Overwrites four bytes already written, lowest first: 0x1234 becomes 34 12 00 00. Nothing
    // moves, so recorded offsets stay right.
    void patch(std::size_t at, uint64_t value) {
        for (std::size_t i = 0; i < 4; ++i) unit_.info[at + i] = static_cast<unsigned char>(value >> (8 * i));
    }

    const OutputDies& dies_;
    const uint32_t first_;
    const uint32_t end_;
    const unsigned addressSize_;
    std::vector<uint64_t> offsets_;  // of each DIE from the unit's header, by number - first
    std::vector<std::pair<std::size_t, uint32_t>> fixups_;  // a reference's place, its target's number
    std::vector<OutputValue> values_;                       // of the DIE being written, in code order
    // Kept between DIEs so that its buffer is reused.
    std::string key_;
    std::unordered_map<std::string, uint64_t> codes_;
    EncodedUnit unit_;
};

}  // namespace

EncodedUnit encodeUnit(const OutputDies& dies, uint32_t first, uint32_t end, unsigned addressSize,
                       uint64_t abbreviationOffset, std::optional<uint64_t> lineOffset) {
    // Checked before the Encoder is made, whose offsets_ is sized by end - first: unsigned, it
    // would wrap to a huge count if first were larger.
    if (first >= end || end > dies.dies.size()) throw std::logic_error(messages::unitLayout);
    return Encoder(dies, first, end, addressSize).run(abbreviationOffset, lineOffset);
}

}  // namespace dwarf_output
