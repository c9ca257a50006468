// The finalizer debug-info file. All integers little-endian, packed:
//
//   file        u32 magic (0xdeadd00e v1, 0xdeadd00f v2, 0xdeadd010 v3)
//               u16 function count, then the function blocks
//   function    string name; u32 baseOffset
//               u32 C, C x (u32 key, u32 value)            -> offsetMap
//               u32 C, C x (u32 key, u32 value)            -> indexMap
//               u32 V, V variable blocks
//               v3: u16 S, S subroutine blocks; call-frame block
//   string      u8 L, L bytes (used up to the first zero byte)
//   location    u8 varKind, u8 storageKind, then storageKind 3: u32 memory
//               word, else u16 reg, u16 subReg                 (6 bytes)
//   variable    v1: string name; location
//               v2: string name; location; u16 K, K x (u16 start, u16 end)
//               v3: string name; u16 K, K x (u16 start, u16 end, location)
//   subroutine  string name; u32 start; u32 end;
//               u16 K, K x (u16 start, u16 end, location)
//   call frame  u16 frameWord; three times u8 flag and, when nonzero, a
//               frame interval list (frame pointer, caller's frame pointer,
//               return address); save map; second save map
//   intervals   u16 K, K x (u32 start, u32 end, location)
//   save map    u16 M, M x (u32 key, u16 R, R save records)
//   save record u16 regOffset, u16 size, u8 inRegister, then nonzero:
//               u16 reg, u16 subReg, else u32 memory word
//
// In every map a key read again is skipped: the first value stays.
#include "finalizer/finalizer_reader.h"

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "common/byte_reader.h"
#include "common/errors.h"
#include "common/file_handles.h"
#include "finalizer/finalizer_messages.h"

namespace finalizer_debug_info {
namespace {

using common::ByteReader;

// The smallest encodings of the repeated items, for checking a count against
// the bytes that are left before anything is read or reserved for it.
constexpr std::size_t pairSize = 8;
// Name length, base offset, both map counts and the variable count.
constexpr std::size_t minFunctionSize = 1 + 4 + 4 + 4 + 4;
constexpr std::size_t locationSize = 6;
constexpr std::size_t minVariableSize[] = {0, 1 + locationSize, 1 + locationSize + 2, 1 + 2};
constexpr std::size_t minSubroutineSize = 1 + 4 + 4 + 2;
constexpr std::size_t valueIntervalSize = 2 + 2 + locationSize;
constexpr std::size_t frameIntervalSize = 4 + 4 + locationSize;
constexpr std::size_t minSaveEntrySize = 4 + 2;
constexpr std::size_t minSaveRecordSize = 2 + 2 + 1 + 4;

constexpr uint8_t memoryStorage = 3;
constexpr uint32_t memoryWordHighBit = 0x80000000u;

class Parser {
public:
    Parser(const unsigned char* data, std::size_t size) : in_(data, size, messages::truncated) {}

    void parse(FunctionRecordList& records, uint32_t registerMapVersion) {
        version_ = readVersion();
        const uint16_t functionCount = in_.u16();
        // Room for as many as the bytes left can hold, so that the records
        // are not held in twice their room; a count past them fails where
        // the bytes end, as it did.
        records.reserve(records.size() + std::min<std::size_t>(functionCount, in_.remaining() / minFunctionSize));
        for (uint16_t i = 0; i < functionCount; ++i) {
            FunctionRecord record = readFunction(registerMapVersion);
            records.push_back(std::move(record));
        }
    }

private:
    int readVersion() {
        switch (in_.u32()) {
            case finalizerMagicV1:
                return 1;
            case finalizerMagicV2:
                return 2;
            case finalizerMagicV3:
                return 3;
            default:
                throw common::InputError(messages::incorrectMagic);
        }
    }

    FunctionRecord readFunction(uint32_t registerMapVersion) {
        FunctionRecord record(readString(), 0, registerMapVersion);
        record.baseOffset = in_.u32();
        readTranslationMap(record.offsetMap);
        readTranslationMap(record.indexMap);

        const uint32_t variableCount = in_.u32();
        in_.requireItems(variableCount, minVariableSize[version_]);
        for (uint32_t i = 0; i < variableCount; ++i) readVariable(record.registerMap);

        if (version_ >= 3) {
            const uint16_t subroutineCount = in_.u16();
            in_.requireItems(subroutineCount, minSubroutineSize);
            record.subroutines.reserve(subroutineCount);
            for (uint16_t i = 0; i < subroutineCount; ++i) record.subroutines.push_back(readSubroutine());
            readCallFrame(record.callFrame);
        }
        return record;
    }

    std::string readString() {
        const uint8_t length = in_.u8();
        const unsigned char* bytes = in_.take(length);
        std::size_t used = 0;
        while (used < length && bytes[used] != 0) ++used;
        return std::string(reinterpret_cast<const char*>(bytes), used);
    }

    VarLocation readLocation() {
        VarLocation location;
        location.varKind = in_.u8();
        location.storageKind = in_.u8();
        if (location.storageKind == memoryStorage) {
            const uint32_t word = in_.u32();
            location.memoryOffset = word & ~memoryWordHighBit;
            location.highBitClear = (word & memoryWordHighBit) == 0 ? 1 : 0;
            location.isMemory = 1;
        } else {
            location.reg = in_.u16();
            location.subReg = in_.u16();
        }
        return location;
    }

    void readTranslationMap(TranslationMap& map) {
        const uint32_t count = in_.u32();
        in_.requireItems(count, pairSize);
        map.reserve(count);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t key = in_.u32();
            const uint32_t value = in_.u32();
            map.append(key, value);
        }
        map.finishAppending();  // keeps the first value of a repeated key
    }

    void readVariable(RegisterMap& registerMap) {
        const std::string name = readString();
        RegisterMap::Entry entry;
        entry.prefix = name.empty() ? 0 : name[0];

        if (version_ == 1) {
            entry.location = readLocation();
            registerMap.append(name, entry);
            return;
        }
        if (version_ == 2) {
            entry.location = readLocation();
            const uint16_t count = in_.u16();
            in_.requireItems(count, 4);
            if (count == 0) {
                registerMap.append(name, entry);
                return;
            }
            for (uint16_t i = 0; i < count; ++i) {
                entry.start = in_.u16();
                entry.end = static_cast<uint64_t>(in_.u16()) + 1;  // version 2 stores the last position
                registerMap.append(name, entry);
            }
            return;
        }
        // Version 3: each range has its own location; no range, no name.
        const uint16_t count = in_.u16();
        in_.requireItems(count, valueIntervalSize);
        for (uint16_t i = 0; i < count; ++i) {
            entry.start = in_.u16();
            entry.end = in_.u16();
            entry.location = readLocation();
            registerMap.append(name, entry);
        }
    }

    SubroutineInfo readSubroutine() {
        SubroutineInfo subroutine;
        subroutine.name = readString();
        subroutine.start = in_.u32();
        subroutine.end = in_.u32();
        const uint16_t count = in_.u16();
        in_.requireItems(count, valueIntervalSize);
        subroutine.intervals.reserve(count);
        for (uint16_t i = 0; i < count; ++i) {
            ValueInterval interval;
            interval.start = in_.u16();
            interval.end = in_.u16();
            interval.location = readLocation();
            subroutine.intervals.push_back(interval);
        }
        return subroutine;
    }

    void readCallFrame(CallFrameInfo& frame) {
        frame.frameWord = in_.u16();
        frame.hasFramePointer = in_.u8();
        if (frame.hasFramePointer != 0) readFrameIntervals(frame.framePointerIntervals);
        frame.hasCallerFramePointer = in_.u8();
        if (frame.hasCallerFramePointer != 0) readFrameIntervals(frame.callerFramePointerIntervals);
        frame.hasReturnAddress = in_.u8();
        if (frame.hasReturnAddress != 0) readFrameIntervals(frame.returnAddressIntervals);
        readSaveMap(frame.saveMap);
        readSaveMap(frame.secondSaveMap);
    }

    void readFrameIntervals(std::vector<FrameInterval>& intervals) {
        const uint16_t count = in_.u16();
        in_.requireItems(count, frameIntervalSize);
        intervals.reserve(count);
        for (uint16_t i = 0; i < count; ++i) {
            FrameInterval interval;
            interval.start = in_.u32();
            interval.end = in_.u32();
            interval.location = readLocation();
            intervals.push_back(interval);
        }
    }

    void readSaveMap(SaveMap& map) {
        const uint16_t count = in_.u16();
        in_.requireItems(count, minSaveEntrySize);
        for (uint16_t i = 0; i < count; ++i) {
            const uint32_t key = in_.u32();
            const uint16_t recordCount = in_.u16();
            in_.requireItems(recordCount, minSaveRecordSize);
            std::vector<SaveRecord> saves;
            saves.reserve(recordCount);
            for (uint16_t j = 0; j < recordCount; ++j) saves.push_back(readSaveRecord());
            map.emplace(key, std::move(saves));  // keeps the first list of a repeated key
        }
    }

    SaveRecord readSaveRecord() {
        SaveRecord save;
        save.regOffset = in_.u16();
        save.size = in_.u16();
        save.inRegister = in_.u8();
        if (save.inRegister != 0) {
            save.reg = in_.u16();
            save.subReg = in_.u16();
        } else {
            const uint32_t word = in_.u32();
            save.memoryOffset = word & ~memoryWordHighBit;
            save.highBitSet = (word & memoryWordHighBit) != 0 ? 1 : 0;
        }
        return save;
    }

    ByteReader in_;
    int version_ = 0;
};

std::vector<unsigned char> readWholeFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    const common::FileRead result = common::readWholeFile(path, bytes);
    if (result == common::FileRead::cannotOpen) throw common::EnvironmentError(messages::failedToOpen);
    if (result == common::FileRead::cannotRead) throw common::EnvironmentError(messages::failedToRead);
    return bytes;
}

}  // namespace

void parseFinalizerDebugInfo(const unsigned char* data, std::size_t size, FunctionRecordList& records,
                             uint32_t registerMapVersion) {
    Parser(data, size).parse(records, registerMapVersion);
}

void readFinalizerDebugInfo(const std::string& path, FunctionRecordList& records, uint32_t registerMapVersion) {
    const std::vector<unsigned char> bytes = readWholeFile(path);
    parseFinalizerDebugInfo(bytes.data(), bytes.size(), records, registerMapVersion);
}

}  // namespace finalizer_debug_info
