#include "dwarf_input/line_program_decoder.h"

#include <dwarf.h>

#include "common/byte_reader.h"
#include "common/fit_capacity.h"
#include "dwarf_input/dwarf_errors.h"
#include "dwarf_input/dwarf_messages.h"

namespace dwarf_info {

namespace {

using common::ByteReader;

// A file entry of the header, or one a DW_LNE_define_file adds.
struct FileEntry {
    const char* name = nullptr;
    uint64_t directory = 0;
};

// The header fields the program needs.
struct LineHeader {
    uint16_t version = 0;
    unsigned offsetSize = 4;
    unsigned addressSize = 8;
    uint8_t minimumInstructionLength = 1;
    uint8_t maximumOperations = 1;
    bool defaultIsStmt = true;
    int8_t lineBase = 0;
    uint8_t lineRange = 1;
    uint8_t opcodeBase = 1;
    const unsigned char* opcodeLengths = nullptr;  // opcodeBase - 1 of them, for opcodes 1 on
    std::vector<const char*> directories;
    std::vector<FileEntry> files;
    // Added by DW_LNE_define_file: numbered after the header's, never named.
    std::vector<FileEntry> definedFiles;
};

// The ULEB128 operands of DW_LNS_copy (1) to DW_LNS_set_isa (12).
constexpr uint8_t standardOperandCounts[12] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};

[[noreturn]] void malformed() { throw BadDwarf(messages::lineTableMalformed); }

// A string at `offset` of a string section, NUL-ended inside it.
const char* sectionString(const SectionSpan& section, uint64_t offset) {
    if (offset >= section.size) throw BadDwarf(messages::lineTableString);
    ByteReader strings(section.data, section.size, messages::lineTableString);
    strings.seek(static_cast<std::size_t>(offset));
    return strings.cstring();
}

// One value of a DWARF 5 entry: a string, a number, or bytes skipped.
struct EntryValue {
    const char* string = nullptr;
    uint64_t number = 0;
};

EntryValue readEntryValue(ByteReader& reader, uint64_t form, const LineHeader& header,
                          const LineProgramSections& sections) {
    EntryValue value;
    switch (form) {
    case DW_FORM_string:
        value.string = reader.cstring();
        break;
    case DW_FORM_line_strp:
        value.string = sectionString(sections.lineStr, reader.unsignedOfSize(header.offsetSize));
        break;
    case DW_FORM_strp:
        value.string = sectionString(sections.str, reader.unsignedOfSize(header.offsetSize));
        break;
    case DW_FORM_udata:
        value.number = reader.uleb128();
        break;
    case DW_FORM_sdata:
        value.number = static_cast<uint64_t>(reader.sleb128());
        break;
    case DW_FORM_data1:
    case DW_FORM_flag:
        value.number = reader.u8();
        break;
    case DW_FORM_data2:
        value.number = reader.u16();
        break;
    case DW_FORM_data4:
        value.number = reader.u32();
        break;
    case DW_FORM_data8:
        value.number = reader.u64();
        break;
    case DW_FORM_data16:
        reader.skip(16);
        break;
    case DW_FORM_block:
        reader.skip(reader.uleb128());
        break;
    case DW_FORM_block1:
        reader.skip(reader.u8());
        break;
    case DW_FORM_block2:
        reader.skip(reader.u16());
        break;
    case DW_FORM_block4:
        reader.skip(reader.u32());
        break;
    default:
        throw BadDwarf(messages::lineTableForm);
    }
    return value;
}

struct EntryFormat {
    uint64_t contentType = 0;
    uint64_t form = 0;
};

// DWARF 5 (6.2.4, items 14 to 20): a format count (ubyte), that many
// (content type, form) ULEB128 pairs, an entry count (ULEB128), then the
// entries, each a value per format.
template <typename Entry, typename Keep>
void readEntries(ByteReader& reader, const LineHeader& header, const LineProgramSections& sections,
                 std::vector<Entry>& entries, Keep keep) {
    const uint8_t formatCount = reader.u8();
    std::vector<EntryFormat> formats;
    for (uint8_t i = 0; i < formatCount; ++i) {
        EntryFormat format;
        format.contentType = reader.uleb128();
        format.form = reader.uleb128();
        formats.push_back(format);
    }
    const uint64_t count = reader.uleb128();
    // Each value takes a byte at least, so the count is known to be sound
    // before anything is sized from it; entries of no value are none.
    if (count != 0 && formats.empty()) malformed();
    reader.requireItems(count, formats.size());
    entries.reserve(static_cast<std::size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        FileEntry entry;
        for (const EntryFormat& format : formats) {
            const EntryValue value = readEntryValue(reader, format.form, header, sections);
            if (format.contentType == DW_LNCT_path) {
                if (value.string == nullptr) malformed();
                entry.name = value.string;
            } else if (format.contentType == DW_LNCT_directory_index) {
                if (value.string != nullptr) malformed();
                entry.directory = value.number;
            }
        }
        if (entry.name == nullptr) malformed();
        keep(entries, entry);
    }
}

// The header from the version on (DWARF 5, 6.2.4; DWARF 2 to 4, 6.2.4 of
// each): `reader` spans the unit after its length, `headerEnd` is where the
// program begins once header_length is read.
void readHeader(ByteReader& reader, LineHeader& header, const LineProgramSections& sections,
                unsigned unitAddressSize, std::size_t& programStart) {
    //   version                            uhalf
    //   address_size, seg_selector_size    ubyte each (5)
    //   header_length                      4 or 8 bytes
    //   minimum_instruction_length         ubyte
    //   maximum_operations_per_instruction ubyte (4, 5)
    //   default_is_stmt                    ubyte
    //   line_base                          sbyte
    //   line_range, opcode_base            ubyte each
    //   standard_opcode_lengths            opcode_base - 1 ubytes
    header.version = reader.u16();
    if (header.version < 2 || header.version > 5) throw BadDwarf(messages::lineTableVersion);
    header.addressSize = unitAddressSize;
    if (header.version >= 5) {
        header.addressSize = reader.u8();
        reader.u8();
    }
    const uint64_t headerLength = reader.unsignedOfSize(header.offsetSize);
    if (headerLength > reader.remaining()) malformed();
    programStart = reader.position() + static_cast<std::size_t>(headerLength);
    header.minimumInstructionLength = reader.u8();
    if (header.version >= 4) header.maximumOperations = reader.u8();
    header.defaultIsStmt = reader.u8() != 0;
    header.lineBase = static_cast<int8_t>(reader.u8());
    header.lineRange = reader.u8();
    header.opcodeBase = reader.u8();
    if (header.lineRange == 0) malformed();
    header.opcodeLengths = header.opcodeBase > 1 ? reader.take(header.opcodeBase - 1u) : nullptr;
    // An opcode of known meaning with operands other than its own is one of
    // a meaning we do not know; past DW_LNS_set_isa the lengths are the
    // only way over an opcode.
    for (unsigned opcode = 1; opcode < header.opcodeBase && opcode <= DW_LNS_set_isa; ++opcode) {
        if (header.opcodeLengths[opcode - 1] != standardOperandCounts[opcode - 1]) malformed();
    }

    if (header.version >= 5) {
        readEntries(reader, header, sections, header.directories,
                    [](std::vector<const char*>& list, const FileEntry& entry) { list.push_back(entry.name); });
        readEntries(reader, header, sections, header.files,
                    [](std::vector<FileEntry>& list, const FileEntry& entry) { list.push_back(entry); });
    } else {
        // include_directories: strings up to an empty one; file_names:
        // (string, ULEB128 directory, ULEB128 time, ULEB128 length) up to
        // an empty name.
        for (const char* directory = reader.cstring(); *directory != 0; directory = reader.cstring())
            header.directories.push_back(directory);
        for (const char* name = reader.cstring(); *name != 0; name = reader.cstring()) {
            FileEntry entry;
            entry.name = name;
            entry.directory = reader.uleb128();
            reader.uleb128();
            reader.uleb128();
            header.files.push_back(entry);
        }
    }
    if (reader.position() > programStart) malformed();
}

// The registers of the line state machine (6.2.2), as a row holds them.
class StateMachine {
public:
    explicit StateMachine(const LineHeader& header) : header_(header) { reset(); }

    LineRow row;

    void reset() {
        row = LineRow{};
        // libdwarf starts a DWARF 5 sequence at file 0, its primary file,
        // where the standard says 1; the model's numbering is built on that.
        row.fileNumber = header_.version >= 5 ? 0 : 1;
        row.line = 1;
        row.beginStatement = header_.defaultIsStmt;
        opIndex_ = 0;
    }

    // Advances by `operations` operations (6.2.5.1): with one operation per
    // instruction, address += minimum_instruction_length * operations.
    void advance(uint64_t operations) {
        const uint64_t perInstruction = header_.maximumOperations == 0 ? 1 : header_.maximumOperations;
        if (perInstruction == 1) {
            row.address += header_.minimumInstructionLength * operations;
            return;
        }
        const uint64_t total = opIndex_ + operations;
        row.address += header_.minimumInstructionLength * (total / perInstruction);
        opIndex_ = total % perInstruction;
    }

    void resetOpIndex() { opIndex_ = 0; }

    // A line before the first is refused, as libdwarf refuses it.
    void advanceLine(int64_t lines) {
        row.line += static_cast<uint64_t>(lines);
        if (static_cast<int64_t>(row.line) < 0) throw BadDwarf(messages::lineTableNegativeLine);
    }

    // Appends the row, then clears what holds for one row only.
    void emit(std::vector<LineRow>& rows) {
        rows.push_back(row);
        row.basicBlock = 0;
        row.prologueEnd = 0;
        row.epilogueBegin = 0;
        row.discriminator = 0;
    }

private:
    const LineHeader& header_;
    uint64_t opIndex_ = 0;
};

// The program (6.2.5): special opcodes from opcode_base on, standard
// opcodes 1 to opcode_base - 1 (those past DW_LNS_set_isa skipped by the
// ULEB128 operand counts of standard_opcode_lengths), extended opcodes
// 0, ULEB128 length, sub-opcode and operands, skipped by their length.
void readProgram(ByteReader& reader, LineHeader& header, std::vector<LineRow>& rows) {
    StateMachine state(header);
    LineRow& row = state.row;
    while (!reader.atEnd()) {
        const uint8_t opcode = reader.u8();
        if (opcode >= header.opcodeBase) {
            const unsigned adjusted = opcode - header.opcodeBase;
            state.advance(adjusted / header.lineRange);
            state.advanceLine(static_cast<int64_t>(header.lineBase) + adjusted % header.lineRange);
            state.emit(rows);
            continue;
        }
        if (opcode == 0) {
            const uint64_t length = reader.uleb128();
            reader.require(length);
            if (length == 0) continue;
            const std::size_t end = reader.position() + static_cast<std::size_t>(length);
            const uint8_t sub = reader.u8();
            switch (sub) {
            case DW_LNE_end_sequence:
                row.endSequence = 1;
                state.emit(rows);
                state.reset();
                break;
            case DW_LNE_set_address:
                // An address of another size than the unit's (the table's
                // own from DWARF 5 on) would be read from the bytes after it.
                if (length - 1 != header.addressSize || header.addressSize > 8) malformed();
                row.address = reader.unsignedOfSize(header.addressSize);
                state.resetOpIndex();
                break;
            case DW_LNE_define_file: {
                FileEntry entry;
                entry.name = reader.cstring();
                entry.directory = reader.uleb128();
                reader.uleb128();
                reader.uleb128();
                header.definedFiles.push_back(entry);
                break;
            }
            case DW_LNE_set_discriminator:
                row.discriminator = reader.uleb128();
                break;
            default:
                break;
            }
            if (reader.position() > end) throw BadDwarf(messages::lineTableTruncated);
            reader.seek(end);
            continue;
        }
        switch (opcode) {
        case DW_LNS_copy:
            state.emit(rows);
            break;
        case DW_LNS_advance_pc:
            // Whole instructions, whatever the operation index: as libdwarf
            // reads it, which only VLIW tables could tell apart.
            row.address += header.minimumInstructionLength * reader.uleb128();
            break;
        case DW_LNS_advance_line:
            state.advanceLine(reader.sleb128());
            break;
        case DW_LNS_set_file:
            row.fileNumber = reader.uleb128();
            break;
        case DW_LNS_set_column:
            row.column = reader.uleb128();
            break;
        case DW_LNS_negate_stmt:
            row.beginStatement = !row.beginStatement;
            break;
        case DW_LNS_set_basic_block:
            row.basicBlock = 1;
            break;
        case DW_LNS_const_add_pc:
            state.advance((255u - header.opcodeBase) / header.lineRange);
            break;
        case DW_LNS_fixed_advance_pc:
            row.address += reader.u16();
            state.resetOpIndex();
            break;
        case DW_LNS_set_prologue_end:
            row.prologueEnd = 1;
            break;
        case DW_LNS_set_epilogue_begin:
            row.epilogueBegin = 1;
            break;
        case DW_LNS_set_isa:
            row.isa = reader.uleb128();
            break;
        default:
            for (uint8_t i = 0; i < header.opcodeLengths[opcode - 1]; ++i) reader.uleb128();
            break;
        }
    }
}

// '/' or a drive letter and ':' begin a full path; libdwarf joins a name
// that begins with '\\' like any relative one.
bool isFullPath(const char* name) {
    const char first = name[0];
    if (first == '/') return true;
    const bool letter = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z');
    return letter && name[1] == ':';
}

// Joins `part` to `path` with one '/' between them.
void joinPath(std::string& path, const char* part) {
    if (path.empty()) {
        path = part;
        return;
    }
    if (path.back() != '/') {
        if (*part != '/') path += '/';
    } else if (*part == '/') {
        ++part;
    }
    path += part;
}

// A file's name as the unit's consumers know it: a full path stays; any
// other is joined to its directory, and that, unless it is a full path, to
// the compilation directory. Before DWARF 5, directory 0 is the
// compilation directory itself and directory n the n-th listed.
std::string fileName(const LineHeader& header, const FileEntry& file, const LineProgramUnit& unit) {
    if (isFullPath(file.name)) return file.name;
    const char* directory = "";
    if (header.version >= 5) {
        directory = header.directories[static_cast<std::size_t>(file.directory)];
    } else if (file.directory != 0) {
        directory = header.directories[static_cast<std::size_t>(file.directory - 1)];
    }
    std::string path;
    if (!isFullPath(directory) && unit.compDir) path = *unit.compDir;
    joinPath(path, directory);
    joinPath(path, file.name);
    return path;
}

}  // namespace

DecodedLineProgram decodeLineProgram(const LineProgramSections& sections, const LineProgramUnit& unit) {
    if (sections.line.data == nullptr) throw BadDwarf(messages::unchecked);
    if (unit.stmtList >= sections.line.size) throw BadDwarf(messages::lineTableOffset);
    try {
        // unit_length: 4 bytes, or 0xffffffff and 8 bytes for 64-bit DWARF.
        ByteReader section(sections.line.data, sections.line.size, messages::lineTableTruncated);
        section.seek(static_cast<std::size_t>(unit.stmtList));
        LineHeader header;
        uint64_t length = section.u32();
        if (length == 0xffffffffu) {
            header.offsetSize = 8;
            length = section.u64();
        } else if (length >= 0xfffffff0u) {
            malformed();
        }
        section.require(length);
        ByteReader reader(sections.line.data + section.position(), static_cast<std::size_t>(length),
                          messages::lineTableTruncated);
        std::size_t programStart = 0;
        readHeader(reader, header, sections, unit.addressSize, programStart);
        reader.seek(programStart);

        DecodedLineProgram program;
        program.version = header.version;
        readProgram(reader, header, program.rows);
        // The rows outlive the read by far, most of them until the writer.
        common::fitCapacity(program.rows);

        const uint64_t directories = header.directories.size();
        for (const std::vector<FileEntry>* files : {&header.files, &header.definedFiles}) {
            for (const FileEntry& file : *files) {
                if (header.version >= 5 ? file.directory >= directories : file.directory > directories)
                    throw BadDwarf(messages::fileNamesNoDirectory);
            }
        }
        program.files.reserve(header.files.size());
        for (const FileEntry& file : header.files) program.files.push_back(fileName(header, file, unit));
        return program;
    } catch (const ByteReader::Truncated& truncated) {
        throw BadDwarf(truncated.what());
    }
}

}  // namespace dwarf_info
