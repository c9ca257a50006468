// One function of the finalizer debug-info file, and the translation of
// front-end positions into native code offsets through it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "finalizer/register_map.h"
#include "finalizer/translation_map.h"

namespace finalizer_debug_info {

struct ValueInterval {
    uint16_t start = 0;
    uint16_t end = 0;
    VarLocation location;
};

struct SubroutineInfo {
    std::string name;
    uint32_t start = 0;
    uint32_t end = 0;
    std::vector<ValueInterval> intervals;
};

struct FrameInterval {
    uint32_t start = 0;
    uint32_t end = 0;
    VarLocation location;
};

struct SaveRecord {
    uint16_t regOffset = 0;  // the saved register is regOffset >> 5
    uint16_t size = 0;
    uint8_t inRegister = 0;
    uint16_t reg = 0;
    uint16_t subReg = 0;
    uint32_t memoryOffset = 0;  // low 31 bits of the stored word
    uint8_t highBitSet = 0;     // bit 31 of the stored word (the opposite sense of VarLocation's)
};

using SaveMap = std::map<uint64_t, std::vector<SaveRecord>>;

struct CallFrameInfo {
    uint16_t frameWord = 0;
    uint8_t hasFramePointer = 0;
    std::vector<FrameInterval> framePointerIntervals;
    uint8_t hasCallerFramePointer = 0;
    std::vector<FrameInterval> callerFramePointerIntervals;
    uint8_t hasReturnAddress = 0;
    std::vector<FrameInterval> returnAddressIntervals;
    SaveMap saveMap;
    SaveMap secondSaveMap;
};

// Which translation map is in force. A selector rather than a pointer, so
// that a copied record translates through its own maps.
enum class ActiveMap { none, offsetMap, indexMap };

struct FunctionRecord {
    TranslationMap offsetMap;
    TranslationMap indexMap;
    ActiveMap activeMap = ActiveMap::none;
    RegisterMap registerMap;
    std::string name;
    uint64_t baseOffset = 0;
    uint32_t registerMapVersion = 0;
    std::vector<SubroutineInfo> subroutines;
    CallFrameInfo callFrame;

    FunctionRecord(std::string name, uint64_t baseOffset, uint32_t registerMapVersion);

    // The map `activeMap` selects, or null for none.
    const TranslationMap* active() const;

    // Lower bound on the low 32 bits of `address`; above the largest key the
    // largest value + 8; otherwise throws common::InputError
    // "Did not find matching address".
    uint64_t translateAddress(uint64_t address) const;
    // Gives back the translation and register maps, which only the rewrite
    // reads, so that they are not held while the output is written; the
    // frames, the name and the base stay.
    void releaseRewriteMaps();
    // -1 when the active map is empty or there is none.
    int64_t largestKey() const;
    int64_t largestValue() const;
    int64_t smallestValue() const;
};

using FunctionRecordList = std::vector<FunctionRecord>;

// Marks a subprogram whose addresses stay as they are; compared by identity.
extern const FunctionRecord emptyFunctionRecord;

}  // namespace finalizer_debug_info
