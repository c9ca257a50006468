// Turns the finalizer's call-frame data into .debug_frame entries: one CIE
// and one FDE per function record that the rewrite tied to a subprogram
// (each unit's matchedSubprograms), so that a function has frames exactly
// when it has native addresses and rows.
// The frame instructions are encoded here byte by byte; the producer only
// frames them.
//
//   cfi::Generator generator(functions, reader.units, outputDies, cieInstructions);
//   generator.generate(producer);   // after every DIE has its producer DIE
//
// The producer keeps a pointer to the CIE instruction bytes, so they go into
// a buffer of the caller's (one for all CIEs) that must outlive the producer
// instance.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <libdwarf.h>

#include "dwarf_input/debug_info_model.h"
#include "dwarf_output/output_dies.h"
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

class Generator {
public:
    using ByteList = std::vector<unsigned char>;
    using UnitList = std::vector<std::unique_ptr<dwarf_info::CompilationUnit>>;

    // Everything is borrowed; `cieInstructions` is filled at the first CIE.
    // The units' matchedSubprograms are read here, once.
    Generator(const finalizer_debug_info::FunctionRecordList& functions, const UnitList& units,
              const dwarf_output::OutputDieMap& outputDies, ByteList& cieInstructions);

    // One CIE and one FDE for every record with a subprogram, in list order.
    void generate(Dwarf_P_Debug producer);
    // Ties FDEs only to subprograms of `unit` (the one the producer holds);
    // by default to every subprogram.
    void tieOnlyDiesOf(const dwarf_info::CompilationUnit* unit) { tiedUnit_ = unit; }

    // The first subprogram, unit by unit in matchedSubprograms order, tied to
    // this very record (of `functions`; a copy is tied to nothing). Null when
    // the rewrite tied none.
    dwarf_info::Die* findSubprogram(const finalizer_debug_info::FunctionRecord& record) const;

    // Returns the producer's CIE index; producer errors are reported on
    // std::cerr and the index is returned as it came.
    Dwarf_Unsigned createCIE(Dwarf_P_Debug producer, const finalizer_debug_info::FunctionRecord& record);
    // Throws std::runtime_error when the producer yields no FDE or the DIE
    // has no producer DIE; other producer errors are reported on std::cerr.
    // Only the first FDE of a subprogram is tied to its producer DIE.
    void createFDE(Dwarf_P_Debug producer, Dwarf_Unsigned cieIndex,
                   const finalizer_debug_info::FunctionRecord& record, const dwarf_info::Die& subprogram);

    // The CIE initial instructions, the same 3332 bytes for every function.
    static ByteList cieInstructionBytes();
    // The FDE instructions of `record`; `endLocation`, when given, receives
    // the last location an advance reached (baseOffset when none did).
    static ByteList fdeInstructionBytes(const finalizer_debug_info::FunctionRecord& record,
                                        uint64_t* endLocation);
    // Low 8 bits of the first return-address location's register, else 0.
    static uint8_t returnAddressRegister(const finalizer_debug_info::FunctionRecord& record);

private:
    ByteList& cieBytes();

    const finalizer_debug_info::FunctionRecordList* functions_;
    const dwarf_output::OutputDieMap* outputDies_;
    ByteList* cieInstructions_;
    std::unordered_map<const finalizer_debug_info::FunctionRecord*, dwarf_info::Die*> subprogramOf_;
    const dwarf_info::CompilationUnit* tiedUnit_ = nullptr;
    // Subprograms that already own an FDE (see createFDE).
    std::unordered_set<const dwarf_info::Die*> diesWithFde_;
};

}  // namespace cfi
