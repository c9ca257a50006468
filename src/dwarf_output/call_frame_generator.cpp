#include "dwarf_output/call_frame_generator.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "common/errors.h"
#include "dwarf_output/cfi_messages.h"

namespace cfi {

using finalizer_debug_info::CallFrameInfo;
using finalizer_debug_info::FrameInterval;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::SaveRecord;

namespace {

// Frame instructions written here (DWARF 4, section 6.4.2):
//
//   DW_CFA_advance_loc4      0x04  4-byte little-endian factored delta
//   DW_CFA_offset_extended   0x05  ULEB register, ULEB factored offset
//   DW_CFA_restore_extended  0x06  ULEB register
//   DW_CFA_undefined         0x07  ULEB register
//   DW_CFA_same_value        0x08  ULEB register
//   DW_CFA_register          0x09  ULEB register, ULEB register holding it
//   DW_CFA_def_cfa           0x0C  ULEB register, ULEB offset
//
// A "register-wide" rule is written for a register and then for each of its
// eight sub-registers, because the debugger asks about either.
constexpr uint32_t subRegistersPerRegister = 8;

class InstructionWriter {
public:
    explicit InstructionWriter(Generator::ByteList& bytes) : bytes_(bytes) {}

    void op(uint8_t opcode) { bytes_.push_back(opcode); }
    void uleb(uint64_t value) { common::appendUleb128(bytes_, value); }

    void oneOperand(uint8_t opcode, uint64_t reg) {
        op(opcode);
        uleb(reg);
    }
    void twoOperands(uint8_t opcode, uint64_t reg, uint64_t value) {
        oneOperand(opcode, reg);
        uleb(value);
    }

    void registerWide(uint8_t opcode, uint32_t reg) {
        oneOperand(opcode, reg);
        for (uint32_t k = 0; k < subRegistersPerRegister; ++k) {
            oneOperand(opcode, subRegisterNumber(reg, k));
        }
    }

    // The caller's value of `reg` lives in register `holder`, sub-register
    // by sub-register.
    void registerWideInRegister(uint32_t reg, uint32_t holder) {
        twoOperands(DW_CFA_register, reg, holder);
        for (uint32_t k = 0; k < subRegistersPerRegister; ++k) {
            twoOperands(DW_CFA_register, subRegisterNumber(reg, k), subRegisterNumber(holder, k));
        }
    }

    // The caller's value of `reg` is in memory at `offset`; sub-register k
    // sits 4 * k bytes further on.
    void registerWideInMemory(uint32_t reg, uint64_t offset) {
        twoOperands(DW_CFA_offset_extended, reg, offset / dataAlignmentFactor);
        for (uint32_t k = 0; k < subRegistersPerRegister; ++k) {
            twoOperands(DW_CFA_offset_extended, subRegisterNumber(reg, k),
                        (offset + uint64_t{dataAlignmentFactor} * k) / dataAlignmentFactor);
        }
    }

    void advance(uint32_t factoredDelta) {
        op(DW_CFA_advance_loc4);
        common::appendU32(bytes_, factoredDelta);
    }

private:
    Generator::ByteList& bytes_;
};

// Tracks the current location L of an FDE's instructions.
class LocationCursor {
public:
    LocationCursor(InstructionWriter& writer, uint64_t start) : writer_(writer), location_(start) {}

    // The delta is the 64-bit difference shifted, cut to 32 bits, so a target
    // below L wraps rather than fails.
    void advanceTo(uint64_t target) {
        writer_.advance(static_cast<uint32_t>((target - location_) >> 2));
        location_ = target;
    }
    uint64_t location() const { return location_; }

private:
    InstructionWriter& writer_;
    uint64_t location_;
};

// Interval bounds are 32-bit native offsets relative to the function.
uint64_t intervalAddress(uint32_t bound, uint64_t baseOffset) {
    return static_cast<uint32_t>(bound + static_cast<uint32_t>(baseOffset));
}

// The first interval of a list whose flag is set; a set flag with an empty
// list counts as clear.
const FrameInterval* firstInterval(uint8_t flag, const std::vector<FrameInterval>& intervals) {
    return flag != 0 && !intervals.empty() ? &intervals.front() : nullptr;
}

// Records of `from` whose regOffset `other` lacks, in the order of `from`:
// the merge walk of a sorted set difference, compared on regOffset only.
// Written out rather than std::set_difference because the finalizer does not
// promise sorted lists, and the walk must stay defined for those too.
std::vector<const SaveRecord*> regOffsetDifference(const std::vector<SaveRecord>& from,
                                                   const std::vector<SaveRecord>& other) {
    std::vector<const SaveRecord*> result;
    auto first = from.begin();
    auto second = other.begin();
    while (first != from.end()) {
        if (second == other.end() || second->regOffset > first->regOffset) {
            result.push_back(&*first);
            ++first;
        } else if (second->regOffset < first->regOffset) {
            ++second;
        } else {
            ++first;
            ++second;
        }
    }
    return result;
}

// Entries of .debug_frame, 32-bit DWARF (DWARF 4, section 6.4.1); A is the
// address size, every value little-endian:
//
//   CIE  length (4) | CIE id 0xffffffff (4) | version 1 (1)
//        | augmentation (NUL-terminated) | code alignment (ULEB)
//        | data alignment (SLEB) | return-address register (1)
//        | initial instructions | DW_CFA_nop padding
//   FDE  length (4) | offset of its CIE (4) | initial location (A)
//        | address range (A) | instructions | DW_CFA_nop padding
//
// The length counts what follows it; the padding makes the whole entry,
// length field included, a multiple of A, which is what readers check.
constexpr uint32_t cieId = 0xFFFFFFFFu;
constexpr uint8_t cieVersion = 1;
constexpr std::size_t lengthFieldSize = 4;
// 32-bit lengths from here up announce 64-bit DWARF or are reserved.
constexpr uint64_t firstReservedLength = 0xFFFFFFF0u;

std::size_t beginEntry(Generator::ByteList& section) {
    const std::size_t start = section.size();
    common::appendU32(section, 0);  // the length, once it is known
    return start;
}

void finishEntry(Generator::ByteList& section, std::size_t start, unsigned addressSize) {
    const unsigned alignment = addressSize != 0 ? addressSize : 1;
    while ((section.size() - start) % alignment != 0) section.push_back(DW_CFA_nop);
    const uint64_t length = section.size() - start - lengthFieldSize;
    if (length >= firstReservedLength) throw common::InputError(messages::sectionTooLarge);
    for (std::size_t i = 0; i < lengthFieldSize; ++i)
        section[start + i] = static_cast<unsigned char>(length >> (8 * i));
}

}  // namespace

Generator::Generator(const finalizer_debug_info::FunctionRecordList& functions, const UnitList& units)
    : functions_(&functions) {
    for (const auto& unit : units) {
        for (const dwarf_info::SubprogramMatch& match : unit->matchedSubprograms) {
            subprogramOf_.emplace(match.record, match.die);  // keeps the first
        }
    }
}

FrameSection Generator::layOut(unsigned addressSize) const {
    struct Entry {
        const FunctionRecord* record;
        const dwarf_info::Die* subprogram;
    };
    std::vector<Entry> entries;
    for (const FunctionRecord& record : *functions_) {
        if (const dwarf_info::Die* subprogram = findSubprogram(record)) entries.push_back({&record, subprogram});
    }

    FrameSection frames;
    const ByteList cieInstructions = cieInstructionBytes();
    std::vector<ByteList> fdeInstructions;
    std::vector<uint64_t> endLocations;
    fdeInstructions.reserve(entries.size());
    endLocations.reserve(entries.size());
    for (const Entry& entry : entries) {
        uint64_t endLocation = entry.record->baseOffset;
        fdeInstructions.push_back(fdeInstructionBytes(*entry.record, &endLocation));
        endLocations.push_back(endLocation);
    }
    // The section is most of a merged file: sized exactly first (each entry
    // laid out once on its own), so that growing it never holds it twice.
    std::size_t sectionSize = 0;
    ByteList scratch;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        scratch.clear();
        appendCie(scratch, entries[i].record->name, 0, cieInstructions, addressSize);
        appendFde(scratch, 0, 0, 0, fdeInstructions[i], addressSize);
        sectionSize += scratch.size();
    }
    frames.bytes.reserve(sectionSize);
    // Each function gets a CIE of its own, because its augmentation carries
    // the function's name for the debugger.
    std::vector<uint64_t> cieOffsets;
    cieOffsets.reserve(entries.size());
    for (const Entry& entry : entries) {
        cieOffsets.push_back(frames.bytes.size());
        appendCie(frames.bytes, entry.record->name, returnAddressRegister(*entry.record), cieInstructions,
                  addressSize);
    }
    std::unordered_set<const dwarf_info::Die*> tied;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const FunctionRecord& record = *entries[i].record;
        const uint64_t fdeOffset = frames.bytes.size();
        appendFde(frames.bytes, cieOffsets[i], record.baseOffset, endLocations[i] - record.baseOffset,
                  fdeInstructions[i], addressSize);
        if (tied.insert(entries[i].subprogram).second) frames.ties.push_back({entries[i].subprogram, fdeOffset});
    }
    // Every offset into the section, DW_AT_MIPS_fde's included, is 32-bit.
    if (frames.bytes.size() > 0xFFFFFFFFu) throw common::InputError(messages::sectionTooLarge);
    return frames;
}

dwarf_info::Die* Generator::findSubprogram(const FunctionRecord& record) const {
    const auto found = subprogramOf_.find(&record);
    return found != subprogramOf_.end() ? found->second : nullptr;
}

Generator::ByteList Generator::cieInstructionBytes() {
    ByteList bytes;
    InstructionWriter writer(bytes);
    writer.twoOperands(DW_CFA_def_cfa, stackPointerRegister, 0);
    for (uint32_t reg = 0; reg < registerCount; ++reg) {
        // Register 0 and registers 60 to 125 are preserved across calls.
        const bool preserved = reg == 0 || (reg >= 60 && reg <= 125);
        writer.registerWide(preserved ? DW_CFA_same_value : DW_CFA_undefined, reg);
    }
    return bytes;
}

uint8_t Generator::returnAddressRegister(const FunctionRecord& record) {
    const CallFrameInfo& frame = record.callFrame;
    const FrameInterval* interval = firstInterval(frame.hasReturnAddress, frame.returnAddressIntervals);
    return interval != nullptr ? static_cast<uint8_t>(interval->location.reg) : 0;
}

Generator::ByteList Generator::fdeInstructionBytes(const FunctionRecord& record, uint64_t* endLocation) {
    const CallFrameInfo& frame = record.callFrame;
    const uint64_t base = record.baseOffset;
    const FrameInterval* callerFramePointer =
        firstInterval(frame.hasCallerFramePointer, frame.callerFramePointerIntervals);
    const FrameInterval* framePointer = firstInterval(frame.hasFramePointer, frame.framePointerIntervals);

    ByteList bytes;
    InstructionWriter writer(bytes);
    LocationCursor cursor(writer, base);

    if (callerFramePointer != nullptr) {
        cursor.advanceTo(intervalAddress(callerFramePointer->start, base));
        const auto& holder = callerFramePointer->location;
        writer.twoOperands(DW_CFA_register, framePointerRegister,
                           subRegisterNumber(holder.reg, holder.subReg));
    }
    if (framePointer != nullptr) {
        cursor.advanceTo(intervalAddress(framePointer->start, base));
        writer.twoOperands(DW_CFA_def_cfa, framePointerRegister, 0);
    }

    // Save-map keys are absolute offsets: they are not moved by baseOffset,
    // and an advance is written even when it does not move.
    static const std::vector<SaveRecord> noRecords;
    const std::vector<SaveRecord>* previous = &noRecords;
    for (const auto& [key, current] : frame.saveMap) {
        const auto added = regOffsetDifference(current, *previous);
        const auto removed = regOffsetDifference(*previous, current);
        cursor.advanceTo(key);
        for (const SaveRecord* save : added) {
            const uint32_t reg = save->regOffset >> 5;
            if (save->inRegister != 0) {
                writer.registerWideInRegister(reg, save->reg);
            } else {
                writer.registerWideInMemory(reg, save->memoryOffset);
            }
        }
        for (const SaveRecord* save : removed) {
            writer.registerWide(DW_CFA_restore_extended, save->regOffset >> 5);
        }
        previous = &current;
    }

    if (framePointer != nullptr) {
        cursor.advanceTo(intervalAddress(framePointer->end, base));
        writer.twoOperands(DW_CFA_def_cfa, stackPointerRegister, 0);
    }
    if (callerFramePointer != nullptr) {
        const uint64_t end = intervalAddress(callerFramePointer->end, base);
        if (end != cursor.location()) cursor.advanceTo(end);
        writer.oneOperand(DW_CFA_restore_extended, framePointerRegister);
    }

    if (endLocation != nullptr) *endLocation = cursor.location();
    return bytes;
}

void Generator::appendCie(ByteList& section, const std::string& augmentation, uint8_t returnAddressRegister,
                          const ByteList& instructions, unsigned addressSize) {
    const std::size_t start = beginEntry(section);
    common::appendU32(section, cieId);
    common::appendU8(section, cieVersion);
    // Up to the first NUL, as a C string would be.
    const char* text = augmentation.c_str();
    section.insert(section.end(), text, text + std::strlen(text) + 1);
    common::appendUleb128(section, codeAlignmentFactor);
    common::appendSleb128(section, dataAlignmentFactor);
    common::appendU8(section, returnAddressRegister);
    section.insert(section.end(), instructions.begin(), instructions.end());
    finishEntry(section, start, addressSize);
}

void Generator::appendFde(ByteList& section, uint64_t cieOffset, uint64_t initialLocation, uint64_t addressRange,
                          const ByteList& instructions, unsigned addressSize) {
    if (cieOffset > 0xFFFFFFFFu) throw common::InputError(messages::sectionTooLarge);
    const std::size_t start = beginEntry(section);
    common::appendU32(section, static_cast<uint32_t>(cieOffset));
    common::appendLittleEndian(section, initialLocation, addressSize);
    common::appendLittleEndian(section, addressRange, addressSize);
    section.insert(section.end(), instructions.begin(), instructions.end());
    finishEntry(section, start, addressSize);
}

}  // namespace cfi
