// Turns the finalizer's call-frame data into .debug_frame: one CIE and one
// FDE per function record that the rewrite tied to a subprogram (each
// unit's matchedSubprograms), so that a function has frames exactly when it
// has native addresses and rows.
// The whole section is laid out here, frame instructions and entries alike;
// no producer is involved, so every FDE's offset is known before the DIE
// that points at it is written.
//
//   cfi::Generator generator(functions, reader.units);
//   cfi::FrameSection frames = generator.layOut(addressSize);
//   // frames.bytes is .debug_frame; frames.ties say which subprogram's
//   // DW_AT_MIPS_fde names which FDE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dwarf_input/debug_info_model.h"
#include "finalizer/function_record.h"

namespace cfi {

// Register numbering of the finalized code: registers 0 to 127, each with
// eight sub-registers of their own numbers, and two special registers.
constexpr uint32_t stackPointerRegister = 1257;
constexpr uint32_t framePointerRegister = 1258;
constexpr uint32_t registerCount = 128;
constexpr uint8_t codeAlignmentFactor = 4;
constexpr uint8_t dataAlignmentFactor = 4;

// DWARF number of sub-register `subReg` of register `reg` (unsigned 32-bit).
constexpr uint32_t subRegisterNumber(uint32_t reg, uint32_t subReg) {
    return 255u + 8u * reg + subReg;
}

// A subprogram and the offset of its FDE in .debug_frame.
struct FdeTie {
    const dwarf_info::Die* subprogram = nullptr;
    uint64_t fdeOffset = 0;
};

struct FrameSection {
    std::vector<unsigned char> bytes;
    // In record order; a subprogram tied to two records appears once, with
    // the first one's FDE (DWARF gives a DIE one value per attribute).
    std::vector<FdeTie> ties;
};

class Generator {
public:
    using ByteList = std::vector<unsigned char>;
    using UnitList = std::vector<std::unique_ptr<dwarf_info::CompilationUnit>>;

    // Both are borrowed; the units' matchedSubprograms are read here, once.
    // After that the subprograms are keys only: nothing reads a DIE, so the
    // units may go before layOut, the records may not.
    Generator(const finalizer_debug_info::FunctionRecordList& functions, const UnitList& units);

    // .debug_frame of 32-bit DWARF with `addressSize` (4 or 8) byte
    // addresses: first one CIE per record with a subprogram, in list order,
    // then their FDEs in the same order. Throws common::InputError when the
    // section outgrows the 32-bit format.
    FrameSection layOut(unsigned addressSize) const;

    // The first subprogram, unit by unit in matchedSubprograms order, tied to
    // this very record (of `functions`; a copy is tied to nothing). Null when
    // the rewrite tied none.
    dwarf_info::Die* findSubprogram(const finalizer_debug_info::FunctionRecord& record) const;

    // The CIE initial instructions, the same 3332 bytes for every function.
    static ByteList cieInstructionBytes();
    // The FDE instructions of `record`; `endLocation`, when given, receives
    // the last location an advance reached (baseOffset when none did).
    static ByteList fdeInstructionBytes(const finalizer_debug_info::FunctionRecord& record,
                                        uint64_t* endLocation);
    // Low 8 bits of the first return-address location's register, else 0.
    static uint8_t returnAddressRegister(const finalizer_debug_info::FunctionRecord& record);

    // One entry appended to `section`, padded with DW_CFA_nop to a multiple
    // of `addressSize` as a whole (length field included).
    static void appendCie(ByteList& section, const std::string& augmentation, uint8_t returnAddressRegister,
                          const ByteList& instructions, unsigned addressSize);
    static void appendFde(ByteList& section, uint64_t cieOffset, uint64_t initialLocation, uint64_t addressRange,
                          const ByteList& instructions, unsigned addressSize);

private:
    const finalizer_debug_info::FunctionRecordList* functions_;
    std::unordered_map<const finalizer_debug_info::FunctionRecord*, dwarf_info::Die*> subprogramOf_;
};

}  // namespace cfi
