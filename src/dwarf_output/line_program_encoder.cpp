#include "dwarf_output/line_program_encoder.h"

#include <stdexcept>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "common/errors.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {
namespace {

using common::appendLittleEndian;
using common::appendUleb128;

// A special opcode can move the line by -1 to 2 (lineBase up to lineBase + lineRange - 1); other
// steps need DW_LNS_advance_line.
constexpr int lineBase = -1;
constexpr int lineRange = 4;
constexpr int opcodeBase = 10;
// Operand counts of standard opcodes 1 to 9, which let a reader skip one it doesn't know.
constexpr unsigned char standardOpcodeLengths[opcodeBase - 1] = {0, 1, 1, 1, 1, 0, 0, 0, 1};

void appendString(std::vector<unsigned char>& out, const std::string& text) {
    // Up to the first NUL, with it.
    for (char c : text) {
        if (c == '\0') break;
        out.push_back(static_cast<unsigned char>(c));
    }
    out.push_back(0);
}

}  // namespace

void LineProgramEncoder::addDirectory(const std::string& name) { appendString(directories_, name); }

// Rows name files by their 1-based position in call order. Directory 0 means the compilation
// directory, so a caller's index of -1 plus 1 lands there.
void LineProgramEncoder::addFile(const std::string& name, uint64_t directory) {
    appendString(files_, name);
    appendUleb128(files_, directory);
    files_.push_back(0);  // modification time: unknown
    files_.push_back(0);  // length: unknown
}

void LineProgramEncoder::setAddress(uint64_t address) {
    program_.push_back(0);
    appendUleb128(program_, 1 + addressSize_);
    program_.push_back(DW_LNE_set_address);
    appendLittleEndian(program_, address, addressSize_);
    state_.address = address;
}

void LineProgramEncoder::advanceTo(uint64_t address) {
    if (address == state_.address) return;
    program_.push_back(DW_LNS_advance_pc);
    appendUleb128(program_, address - state_.address);
    state_.address = address;
}

void LineProgramEncoder::addRow(const Row& row) {
    if (row.file != state_.file) {
        program_.push_back(DW_LNS_set_file);
        appendUleb128(program_, row.file);
    }
    if (row.column != state_.column) {
        program_.push_back(DW_LNS_set_column);
        appendUleb128(program_, row.column);
    }
    if (row.isStatement != state_.isStatement) program_.push_back(DW_LNS_negate_stmt);
    if (row.basicBlock) program_.push_back(DW_LNS_set_basic_block);
    if (row.discriminator != 0) {
        program_.push_back(0);
        appendUleb128(program_, 1 + common::uleb128Size(row.discriminator));
        program_.push_back(DW_LNE_set_discriminator);
        appendUleb128(program_, row.discriminator);
    }
    const uint64_t addressAdvance = row.address - state_.address;
    const auto lineAdvance = static_cast<int32_t>(static_cast<uint32_t>(row.line - state_.line));
    const bool lineFits = lineAdvance >= lineBase && lineAdvance < lineBase + lineRange;
    constexpr uint64_t largestSpecialAdvance = (255 - opcodeBase) / lineRange;
    if ((addressAdvance != 0 || lineAdvance != 0) && lineFits && addressAdvance <= largestSpecialAdvance &&
        (lineAdvance - lineBase) + lineRange * addressAdvance + opcodeBase <= 255) {
        program_.push_back(
            static_cast<unsigned char>((lineAdvance - lineBase) + lineRange * addressAdvance + opcodeBase));
    } else {
        if (addressAdvance != 0) {
            program_.push_back(DW_LNS_advance_pc);
            appendUleb128(program_, addressAdvance);
        }
        if (lineAdvance != 0) {
            program_.push_back(DW_LNS_advance_line);
            common::appendSleb128(program_, lineAdvance);
        }
        program_.push_back(DW_LNS_copy);
    }
    const uint64_t address = row.address;
    state_ = row;
    state_.address = address;
}

// The end address is the first one past the sequence, so the advance must precede the end opcode.
// The reader then resets its registers, and Row's defaults must match those initial values,
// including the header's default_is_stmt of 0.
void LineProgramEncoder::endSequence(uint64_t address) {
    advanceTo(address);
    program_.push_back(0);
    program_.push_back(1);
    program_.push_back(DW_LNE_end_sequence);
    state_ = Row();
}

std::vector<unsigned char> LineProgramEncoder::finish() const {
    std::vector<unsigned char> header;
    header.push_back(1);  // minimum_instruction_length
    header.push_back(0);  // default_is_stmt
    header.push_back(static_cast<unsigned char>(lineBase));
    header.push_back(lineRange);
    header.push_back(opcodeBase);
    header.insert(header.end(), std::begin(standardOpcodeLengths), std::end(standardOpcodeLengths));
    header.insert(header.end(), directories_.begin(), directories_.end());
    header.push_back(0);
    header.insert(header.end(), files_.begin(), files_.end());
    header.push_back(0);

    const uint64_t unitLength = 2 + 4 + header.size() + program_.size();
    if (unitLength >= 0xFFFFFFF0u) throw common::InputError(messages::unitTooLarge);
    std::vector<unsigned char> bytes;
    bytes.reserve(4 + unitLength);
    appendLittleEndian(bytes, unitLength, 4);
    appendLittleEndian(bytes, 2, 2);
    appendLittleEndian(bytes, header.size(), 4);
    bytes.insert(bytes.end(), header.begin(), header.end());
    bytes.insert(bytes.end(), program_.begin(), program_.end());
    return bytes;
}

}  // namespace dwarf_output
