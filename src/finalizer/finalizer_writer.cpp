/*
 * Builds finalizer debug-info files in memory, the byte-level counterpart of the parser in
 * finalizer_reader.cpp. Calls on a builder only collect items and overrides; nothing is encoded
 * until bytes() walks the function blocks in the order they were created and has each append
 * itself to one buffer. Layouts that a version lacks are refused when the item is added, while a
 * string's length is checked only during encoding. Overridden counts and raw bytes go out as
 * given, so the output can deliberately disagree with its own contents.
 */
#include "finalizer/finalizer_writer.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include "common/byte_writer.h"
#include "common/errors.h"

namespace finalizer_debug_info {
namespace {

using common::appendU16;
using common::appendU32;
using common::appendU8;

// The length prefix is a single byte, hence the limit of 255, tested before anything is appended.
// Zero bytes inside the text are written and counted, but the parser ends the string at the first
// one.
void putString(common::ByteArray& out, const std::string& text) {
    if (text.size() > 255) throw std::length_error("finalizer strings hold at most 255 bytes");
    appendU8(out, static_cast<uint8_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}
// Always six bytes, whatever the storage kind, because the register pair is already packed into
// the same four bytes a memory word takes.
void putLocation(common::ByteArray& out, const Location& location) {
    appendU8(out, location.varKind);
    appendU8(out, location.storageKind);
    appendU32(out, location.payload);
}
void putFrameList(common::ByteArray& out, uint8_t flag, const std::vector<FrameRange>& intervals) {
    appendU8(out, flag);
    // The parser reads no interval count after a zero flag, so intervals given along with flag 0
    // are left out entirely.
    if (flag == 0) return;
    appendU16(out, static_cast<uint16_t>(intervals.size()));
    for (const auto& interval : intervals) {
        appendU32(out, interval.start);
        appendU32(out, interval.end);
        putLocation(out, interval.location);
    }
}
// A template because the list type is private to FunctionBuilder and can't be named here; the
// compiler deduces it from the argument.
template <typename SaveList>
void putSaveMap(common::ByteArray& out, const SaveList& saves, const std::optional<uint16_t>& count) {
    appendU16(out, count ? *count : static_cast<uint16_t>(saves.size()));
    for (const auto& [key, records] : saves) {
        appendU32(out, key);
        appendU16(out, static_cast<uint16_t>(records.size()));
        for (const auto& save : records) {
            appendU16(out, save.regOffset);
            appendU16(out, save.size);
            appendU8(out, save.inRegister);
            // Both branches write four bytes, so a save record takes nine bytes either way. The
            // choice must follow the same flag that was just written, since the parser decides by
            // it.
            if (save.inRegister != 0) {
                appendU16(out, save.reg);
                appendU16(out, save.subReg);
            } else {
                appendU32(out, save.memoryWord);
            }
        }
    }
}

}  // namespace

// The low half of the payload is written first, so reg 7 with subReg 1 becomes 0x00010007, stored
// as 07 00 01 00 and read back as the two 16-bit values 7 and 1.
Location Location::reg(uint16_t reg, uint16_t subReg, uint8_t varKind, uint8_t storageKind) {
    return Location{varKind, storageKind, static_cast<uint32_t>(reg) | static_cast<uint32_t>(subReg) << 16};
}

// Storage kind 3 is what makes the parser read the payload as one memory word. It splits off the
// top bit: 0x80000010 comes back as offset 0x10 with highBitClear 0.
Location Location::memory(uint32_t word, uint8_t varKind) { return Location{varKind, 3, word}; }

// The flag is stored as inRegister, so passing 0 makes the record go out as a memory word of 0,
// without reg and subReg.
Save Save::inReg(uint16_t regOffset, uint16_t size, uint16_t reg, uint16_t subReg, uint8_t flag) {
    return Save{regOffset, size, flag, reg, subReg, 0};
}

Save Save::inMem(uint16_t regOffset, uint16_t size, uint32_t memoryWord) {
    return Save{regOffset, size, 0, 0, 0, memoryWord};
}

FunctionBuilder::FunctionBuilder(int version, std::string name, uint32_t baseOffset)
    : version_(version), name_(std::move(name)), baseOffset_(baseOffset) {}

// Both bounds are inclusive. Callers run this before they change any member, so a refused call
// leaves the builder as it was.
void FunctionBuilder::requireVersion(int minimum, int maximum, const char* what) const {
    if (version_ < minimum || version_ > maximum) {
        throw std::invalid_argument(std::string("finalizer file version ") + std::to_string(version_) + " has no " + what);
    }
}

// Pairs are kept in call order with repeated keys intact, which lets a file exercise the parser's
// rule that the first value of a key stays.
FunctionBuilder& FunctionBuilder::offset(uint32_t key, uint32_t value) {
    offsets_.emplace_back(key, value);
    return *this;
}

FunctionBuilder& FunctionBuilder::index(uint32_t key, uint32_t value) {
    indices_.emplace_back(key, value);
    return *this;
}

FunctionBuilder& FunctionBuilder::variable(const std::string& name, Location location) {
    requireVersion(1, 2, "variable without ranges");
    variables_.push_back({Variable::Form::plain, name, location, {}, {}, {}});
    return *this;
}

// An empty range list gives the same bytes as the overload without ranges: a location followed by
// a count of 0.
FunctionBuilder& FunctionBuilder::variable(const std::string& name, Location location, std::vector<Range> ranges) {
    requireVersion(2, 2, "variable with one location over ranges");
    variables_.push_back({Variable::Form::ranges, name, location, std::move(ranges), {}, {}});
    return *this;
}

// With no ranges the name is still written and counted, but the parser registers nothing for it.
FunctionBuilder& FunctionBuilder::variable(const std::string& name, std::vector<ValueRange> ranges) {
    requireVersion(3, 3, "variable with a location per range");
    variables_.push_back({Variable::Form::valueRanges, name, {}, {}, std::move(ranges), {}});
    return *this;
}

FunctionBuilder& FunctionBuilder::subroutine(const std::string& name, uint32_t start, uint32_t end,
                                             std::vector<ValueRange> intervals) {
    requireVersion(3, 3, "subroutines");
    subroutines_.push_back({name, start, end, std::move(intervals), std::nullopt});
    return *this;
}

FunctionBuilder& FunctionBuilder::frameWord(uint16_t word) {
    requireVersion(3, 3, "call-frame block");
    frameWord_ = word;
    return *this;
}

// Replaces the flag and the whole list set by an earlier call, unlike save(), which adds an entry
// each time.
FunctionBuilder& FunctionBuilder::framePointer(std::vector<FrameRange> intervals, uint8_t flag) {
    requireVersion(3, 3, "call-frame block");
    framePointer_ = {flag, std::move(intervals)};
    return *this;
}

FunctionBuilder& FunctionBuilder::callerFramePointer(std::vector<FrameRange> intervals, uint8_t flag) {
    requireVersion(3, 3, "call-frame block");
    callerFramePointer_ = {flag, std::move(intervals)};
    return *this;
}

FunctionBuilder& FunctionBuilder::returnAddress(std::vector<FrameRange> intervals, uint8_t flag) {
    requireVersion(3, 3, "call-frame block");
    returnAddress_ = {flag, std::move(intervals)};
    return *this;
}

FunctionBuilder& FunctionBuilder::save(uint32_t key, std::vector<Save> records) {
    requireVersion(3, 3, "call-frame block");
    saves_.emplace_back(key, std::move(records));
    return *this;
}

FunctionBuilder& FunctionBuilder::secondSave(uint32_t key, std::vector<Save> records) {
    requireVersion(3, 3, "call-frame block");
    secondSaves_.emplace_back(key, std::move(records));
    return *this;
}

// Held as an optional so that an explicit count of 0 differs from no override. It changes only the
// number written; the pairs added still follow it.
FunctionBuilder& FunctionBuilder::offsetCount(uint32_t count) {
    offsetCount_ = count;
    return *this;
}

FunctionBuilder& FunctionBuilder::indexCount(uint32_t count) {
    indexCount_ = count;
    return *this;
}

FunctionBuilder& FunctionBuilder::variableCount(uint32_t count) {
    variableCount_ = count;
    return *this;
}

FunctionBuilder& FunctionBuilder::subroutineCount(uint16_t count) {
    requireVersion(3, 3, "subroutines");
    subroutineCount_ = count;
    return *this;
}

FunctionBuilder& FunctionBuilder::saveCount(uint16_t count) {
    requireVersion(3, 3, "call-frame block");
    saveCount_ = count;
    return *this;
}

FunctionBuilder& FunctionBuilder::secondSaveCount(uint16_t count) {
    requireVersion(3, 3, "call-frame block");
    secondSaveCount_ = count;
    return *this;
}

FunctionBuilder& FunctionBuilder::variableBytes(const common::ByteArray& bytes) {
    variables_.push_back({Variable::Form::bytes, {}, {}, {}, {}, bytes});
    return *this;
}

FunctionBuilder& FunctionBuilder::subroutineBytes(const common::ByteArray& bytes) {
    requireVersion(3, 3, "subroutines");
    // The bytes member is set even when the array is empty, so such an item still raises the
    // subroutine count while writing nothing.
    subroutines_.push_back({{}, 0, 0, {}, bytes});
    return *this;
}

// Once set, these bytes take precedence over the frame word, the three interval lists, both save
// maps and their count overrides, regardless of call order.
FunctionBuilder& FunctionBuilder::callFrameBytes(const common::ByteArray& bytes) {
    requireVersion(3, 3, "call-frame block");
    callFrameBytes_ = bytes;
    return *this;
}

FunctionBuilder& FunctionBuilder::raw(const common::ByteArray& bytes) {
    raw_.insert(raw_.end(), bytes.begin(), bytes.end());
    return *this;
}

// The order of the fields is the format itself: the parser has no tags or offsets to find a part
// by, so each must follow the previous one directly.
void FunctionBuilder::write(common::ByteArray& out) const {
    putString(out, name_);
    appendU32(out, baseOffset_);
    auto putTable = [&out](const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                           const std::optional<uint32_t>& count) {
        // With two pairs added and a count of 5, this writes 5 and then two pairs; the parser then
        // counts whatever follows as part of the table.
        appendU32(out, count ? *count : static_cast<uint32_t>(pairs.size()));
        for (const auto& [key, value] : pairs) {
            appendU32(out, key);
            appendU32(out, value);
        }
    };
    putTable(offsets_, offsetCount_);
    putTable(indices_, indexCount_);

    appendU32(out, variableCount_ ? *variableCount_ : static_cast<uint32_t>(variables_.size()));
    for (const auto& variable : variables_) {
        // Raw items carry their own name, so they are handled before the name is written.
        if (variable.form == Variable::Form::bytes) {
            out.insert(out.end(), variable.bytes.begin(), variable.bytes.end());
            continue;
        }
        putString(out, variable.name);
        switch (variable.form) {
            case Variable::Form::plain:
                putLocation(out, variable.location);
                // The version 2 parser expects a range count after each location, even when there
                // are no ranges; version 1 has no such field.
                if (version_ == 2) appendU16(out, 0);
                break;
            case Variable::Form::ranges:
                putLocation(out, variable.location);
                appendU16(out, static_cast<uint16_t>(variable.ranges.size()));
                for (const auto& range : variable.ranges) {
                    appendU16(out, range.start);
                    // Written unchanged, but version 2 ends are inclusive: a range of 0 to 9 is
                    // read back as start 0, end 10. Version 3 ends are read as stored.
                    appendU16(out, range.end);
                }
                break;
            case Variable::Form::valueRanges:
                appendU16(out, static_cast<uint16_t>(variable.valueRanges.size()));
                for (const auto& range : variable.valueRanges) {
                    appendU16(out, range.start);
                    appendU16(out, range.end);
                    putLocation(out, range.location);
                }
                break;
            case Variable::Form::bytes:
                break;
        }
    }

    // Earlier versions end a block after the variables; anything more would be read as the start
    // of the next function.
    if (version_ >= 3) {
        appendU16(out, subroutineCount_ ? *subroutineCount_ : static_cast<uint16_t>(subroutines_.size()));
        for (const auto& subroutine : subroutines_) {
            if (subroutine.bytes) {
                out.insert(out.end(), subroutine.bytes->begin(), subroutine.bytes->end());
                continue;
            }
            putString(out, subroutine.name);
            appendU32(out, subroutine.start);
            appendU32(out, subroutine.end);
            appendU16(out, static_cast<uint16_t>(subroutine.intervals.size()));
            for (const auto& interval : subroutine.intervals) {
                appendU16(out, interval.start);
                appendU16(out, interval.end);
                putLocation(out, interval.location);
            }
        }
        if (callFrameBytes_) {
            out.insert(out.end(), callFrameBytes_->begin(), callFrameBytes_->end());
        } else {
            appendU16(out, frameWord_);
            putFrameList(out, framePointer_.flag, framePointer_.intervals);
            putFrameList(out, callerFramePointer_.flag, callerFramePointer_.intervals);
            putFrameList(out, returnAddress_.flag, returnAddress_.intervals);
            putSaveMap(out, saves_, saveCount_);
            putSaveMap(out, secondSaves_, secondSaveCount_);
        }
    }
    out.insert(out.end(), raw_.begin(), raw_.end());
}

// The three magic numbers are consecutive, so version 3 gives 0xdeadd00e - 1 + 3 = 0xdeadd010.
// That sum is computed before the range check, but a bad version throws and no writer results.
FinalizerFileWriter::FinalizerFileWriter(int version) : version_(version), magic_(magicFor(version)) {
    if (version < 1 || version > 3) throw std::invalid_argument("finalizer file versions are 1 to 3");
}

FunctionBuilder& FinalizerFileWriter::function(const std::string& name, uint32_t baseOffset) {
    // Each builder has its own heap allocation, so references handed out earlier survive when the
    // vector grows.
    functions_.push_back(std::make_unique<FunctionBuilder>(version_, name, baseOffset));
    return *functions_.back();
}

// Only the number in the header changes; the builders keep encoding for the version given to the
// constructor.
FinalizerFileWriter& FinalizerFileWriter::magic(uint32_t value) {
    magic_ = value;
    return *this;
}

FinalizerFileWriter& FinalizerFileWriter::functionCount(uint16_t count) {
    functionCount_ = count;
    return *this;
}

FinalizerFileWriter& FinalizerFileWriter::raw(const common::ByteArray& bytes) {
    raw_.insert(raw_.end(), bytes.begin(), bytes.end());
    return *this;
}

common::ByteArray FinalizerFileWriter::bytes() const {
    common::ByteArray out;
    appendU32(out, magic_);
    appendU16(out, functionCount_ ? *functionCount_ : static_cast<uint16_t>(functions_.size()));
    for (const auto& function : functions_) function->write(out);
    out.insert(out.end(), raw_.begin(), raw_.end());
    return out;
}

void FinalizerFileWriter::writeTo(const std::string& path) const {
    // Encoding comes before the file is opened, so an overlong string throws while an existing
    // file at that path is still untouched.
    const common::ByteArray data = bytes();
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    // A failed open also leaves the stream in a failed state and turns the write into a no-op, so
    // one test after both steps is enough to report it.
    if (!file) throw common::EnvironmentError("cannot write " + path);
}

}  // namespace finalizer_debug_info
