// Writes finalizer debug-info files in format versions 1 to 3: the stand-in
// files of `ocl-linemap fake-finalizer`, and for tests also malformed ones a
// finalizer would never write.
//
//   FinalizerFileWriter file(3);
//   file.function("kernel", 0x100)
//       .offset(0, 0x0).offset(16, 0x10)
//       .index(0, 0x0)
//       .variable("V5", {{0, 9, Location::reg(7)}, {10, 20, Location::memory(0x80000010)}})
//       .framePointer({{0, 64, Location::reg(1)}})
//       .save(0, {Save::inReg(32, 4, 3)});
//   file.writeTo(dir.file("kernel.dbg"));
//
// Versions 1 and 2 write a variable as name + location [+ ranges]; version 3
// as name + ranges that each carry a location. Counts are those of the items
// added unless overridden (offsetCount, variableCount, ...), which is how a
// file with counts that lie is made; variableBytes() and the like put
// arbitrary bytes in an item's place, raw() after a block or the file. Using a
// layout the version does not have (ranges in version 1, subroutines or a
// call frame before version 3) throws std::invalid_argument. A version 3 variable
// without ranges is variable(name, std::vector<ValueRange>{}).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/line_mapping.h"
#include "finalizer/finalizer_reader.h"

namespace finalizer_debug_info {

// A location as stored: varKind, storageKind, then four bytes that are the
// memory word when storageKind is 3 and reg | subReg << 16 otherwise.
struct Location {
    uint8_t varKind = 2;
    uint8_t storageKind = 2;
    uint32_t payload = 0;

    static Location reg(uint16_t reg, uint16_t subReg = 0, uint8_t varKind = 2, uint8_t storageKind = 2);
    static Location memory(uint32_t word, uint8_t varKind = 2);
};

// A version 2 range: positions only, the variable's location applies.
struct Range {
    uint16_t start = 0;
    uint16_t end = 0;
};

// A version 3 variable range or subroutine interval.
struct ValueRange {
    uint16_t start = 0;
    uint16_t end = 0;
    Location location;
};

// A call-frame interval.
struct FrameRange {
    uint32_t start = 0;
    uint32_t end = 0;
    Location location;
};

// A save record: inRegister nonzero writes reg and subReg, zero the word.
struct Save {
    uint16_t regOffset = 0;
    uint16_t size = 0;
    uint8_t inRegister = 0;
    uint16_t reg = 0;
    uint16_t subReg = 0;
    uint32_t memoryWord = 0;

    static Save inReg(uint16_t regOffset, uint16_t size, uint16_t reg, uint16_t subReg = 0, uint8_t flag = 1);
    static Save inMem(uint16_t regOffset, uint16_t size, uint32_t memoryWord);
};

class FunctionBuilder {
public:
    FunctionBuilder(int version, std::string name, uint32_t baseOffset);

    FunctionBuilder& offset(uint32_t key, uint32_t value);
    FunctionBuilder& index(uint32_t key, uint32_t value);
    // Versions 1 and 2 (written in version 2 with a range count of 0).
    FunctionBuilder& variable(const std::string& name, Location location);
    // Version 2.
    FunctionBuilder& variable(const std::string& name, Location location, std::vector<Range> ranges);
    // Version 3.
    FunctionBuilder& variable(const std::string& name, std::vector<ValueRange> ranges);
    // Version 3.
    FunctionBuilder& subroutine(const std::string& name, uint32_t start, uint32_t end,
                                std::vector<ValueRange> intervals = {});

    // Version 3 call-frame block. A flag of 0 writes no interval list; the
    // overloads without a flag write 1.
    FunctionBuilder& frameWord(uint16_t word);
    FunctionBuilder& framePointer(std::vector<FrameRange> intervals, uint8_t flag = 1);
    FunctionBuilder& callerFramePointer(std::vector<FrameRange> intervals, uint8_t flag = 1);
    FunctionBuilder& returnAddress(std::vector<FrameRange> intervals, uint8_t flag = 1);
    FunctionBuilder& save(uint32_t key, std::vector<Save> records);
    FunctionBuilder& secondSave(uint32_t key, std::vector<Save> records);

    // Counts written instead of the number of items added.
    FunctionBuilder& offsetCount(uint32_t count);
    FunctionBuilder& indexCount(uint32_t count);
    FunctionBuilder& variableCount(uint32_t count);
    FunctionBuilder& subroutineCount(uint16_t count);
    FunctionBuilder& saveCount(uint16_t count);
    FunctionBuilder& secondSaveCount(uint16_t count);
    // Items given as their bytes: a variable block, a subroutine block (each
    // counted as one item), and a call-frame block in place of the built one.
    FunctionBuilder& variableBytes(const common::ByteArray& bytes);
    FunctionBuilder& subroutineBytes(const common::ByteArray& bytes);
    FunctionBuilder& callFrameBytes(const common::ByteArray& bytes);
    // Bytes written at the end of the block.
    FunctionBuilder& raw(const common::ByteArray& bytes);

    void write(common::ByteArray& out) const;

private:
    struct Variable {
        enum class Form { plain, ranges, valueRanges, bytes } form;
        std::string name;
        Location location;
        std::vector<Range> ranges;
        std::vector<ValueRange> valueRanges;
        common::ByteArray bytes;
    };
    struct Subroutine {
        std::string name;
        uint32_t start;
        uint32_t end;
        std::vector<ValueRange> intervals;
        std::optional<common::ByteArray> bytes;
    };
    struct FrameList {
        uint8_t flag = 0;
        std::vector<FrameRange> intervals;
    };
    using SaveList = std::vector<std::pair<uint32_t, std::vector<Save>>>;

    void requireVersion(int minimum, int maximum, const char* what) const;

    int version_;
    std::string name_;
    uint32_t baseOffset_;
    std::vector<std::pair<uint32_t, uint32_t>> offsets_;
    std::vector<std::pair<uint32_t, uint32_t>> indices_;
    std::vector<Variable> variables_;
    std::vector<Subroutine> subroutines_;
    uint16_t frameWord_ = 0;
    FrameList framePointer_;
    FrameList callerFramePointer_;
    FrameList returnAddress_;
    SaveList saves_;
    SaveList secondSaves_;
    std::optional<uint32_t> offsetCount_;
    std::optional<uint32_t> indexCount_;
    std::optional<uint32_t> variableCount_;
    std::optional<uint16_t> subroutineCount_;
    std::optional<uint16_t> saveCount_;
    std::optional<uint16_t> secondSaveCount_;
    std::optional<common::ByteArray> callFrameBytes_;
    common::ByteArray raw_;
};

class FinalizerFileWriter {
public:
    static constexpr uint32_t magicFor(int version) { return finalizerMagicV1 - 1 + static_cast<uint32_t>(version); }

    // Version 1, 2 or 3; the magic follows the version unless overridden.
    explicit FinalizerFileWriter(int version);

    // A new function block; the reference stays valid for the writer's life.
    FunctionBuilder& function(const std::string& name, uint32_t baseOffset = 0);
    FinalizerFileWriter& magic(uint32_t value);
    FinalizerFileWriter& functionCount(uint16_t count);
    // Bytes written after the last function block.
    FinalizerFileWriter& raw(const common::ByteArray& bytes);

    common::ByteArray bytes() const;
    void writeTo(const std::string& path) const;

private:
    int version_;
    uint32_t magic_;
    std::optional<uint16_t> functionCount_;
    std::vector<std::unique_ptr<FunctionBuilder>> functions_;
    common::ByteArray raw_;
};

}  // namespace finalizer_debug_info
