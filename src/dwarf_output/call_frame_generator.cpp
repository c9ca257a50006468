#include "dwarf_output/call_frame_generator.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>
#include <string>

#include <dwarf.h>

#include "common/byte_writer.h"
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

void reportProducerError(const char* context, Dwarf_Error error) {
    std::cerr << context << ": " << dwarf_errmsg(error) << std::endl;
}

}  // namespace

Generator::Generator(const finalizer_debug_info::FunctionRecordList& functions, const UnitList& units,
                     const dwarf_output::OutputDieMap& outputDies, ByteList& cieInstructions)
    : functions_(&functions), outputDies_(&outputDies), cieInstructions_(&cieInstructions) {
    for (const auto& unit : units) {
        for (const dwarf_info::SubprogramMatch& match : unit->matchedSubprograms) {
            subprogramOf_.emplace(match.record, match.die);  // keeps the first
        }
    }
}

void Generator::generate(Dwarf_P_Debug producer) {
    for (const FunctionRecord& record : *functions_) {
        dwarf_info::Die* subprogram = findSubprogram(record);
        if (subprogram == nullptr) continue;
        const Dwarf_Unsigned cieIndex = createCIE(producer, record);
        createFDE(producer, cieIndex, record, *subprogram);
    }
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

Generator::ByteList& Generator::cieBytes() {
    // The same for every function: encoded once, into the buffer the
    // producer is handed.
    if (cieInstructions_->empty()) *cieInstructions_ = cieInstructionBytes();
    return *cieInstructions_;
}

uint8_t Generator::returnAddressRegister(const FunctionRecord& record) {
    const CallFrameInfo& frame = record.callFrame;
    const FrameInterval* interval = firstInterval(frame.hasReturnAddress, frame.returnAddressIntervals);
    return interval != nullptr ? static_cast<uint8_t>(interval->location.reg) : 0;
}

Dwarf_Unsigned Generator::createCIE(Dwarf_P_Debug producer, const FunctionRecord& record) {
    // The producer keeps the pointer until it is ended; the buffer is the
    // caller's and the same for every CIE.
    ByteList& bytes = cieBytes();

    Dwarf_Error error = nullptr;
    // The producer copies the augmentation; it never writes through it.
    const Dwarf_Unsigned cieIndex = dwarf_add_frame_cie(
        producer, const_cast<char*>(record.name.c_str()), codeAlignmentFactor, dataAlignmentFactor,
        returnAddressRegister(record), bytes.data(), bytes.size(), &error);
    if (error != nullptr) reportProducerError(messages::createCieContext, error);
    return cieIndex;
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

void Generator::createFDE(Dwarf_P_Debug producer, Dwarf_Unsigned cieIndex, const FunctionRecord& record,
                          const dwarf_info::Die& subprogram) {
    uint64_t endLocation = record.baseOffset;
    ByteList bytes = fdeInstructionBytes(record, &endLocation);

    Dwarf_Error error = nullptr;
    Dwarf_P_Fde fde = dwarf_new_fde(producer, &error);
    if (error != nullptr) reportProducerError(messages::createFdeContext, error);
    // The installed libdwarf reports failure with DW_DLV_BADADDR, not null.
    if (fde == nullptr || fde == reinterpret_cast<Dwarf_P_Fde>(DW_DLV_BADADDR)) {
        throw std::runtime_error(messages::invalidFde);
    }
    const Dwarf_P_Die subprogramDie = outputDies_->find(subprogram);
    if (subprogramDie == nullptr) throw std::runtime_error(messages::nullOutputDie);

    // The producer ties an FDE to its DIE with an attribute, and a DIE that
    // gets that attribute twice makes it fail to write any section (and
    // leak). A second record on the same subprogram keeps its own FDE, not
    // tied to the DIE.
    // A DIE of another unit belongs to another producer instance, which
    // cannot hold this one's attribute: its FDE stays untied.
    const bool firstFde = diesWithFde_.insert(&subprogram).second;
    const bool tie = firstFde && (tiedUnit_ == nullptr || subprogram.unit == tiedUnit_);
    error = nullptr;
    dwarf_add_frame_fde(producer, fde, tie ? subprogramDie : nullptr, cieIndex, record.baseOffset,
                        endLocation - record.baseOffset, 0, &error);
    if (error != nullptr) reportProducerError(messages::createFdeContext, error);

    // The producer copies the instructions.
    error = nullptr;
    dwarf_insert_fde_inst_bytes(producer, fde, bytes.size(), bytes.data(), &error);
    if (error != nullptr) reportProducerError(messages::createFdeContext, error);
}

}  // namespace cfi
