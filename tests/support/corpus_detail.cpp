/*
 * Turns a merged ELF file into a line-based text record of its headers, sections, DIEs, line file
 * names and line rows, and compares two such records to tell where they part. mergedFileDetail
 * writes the record, with UnitLines folding the long tail of a unit into hashed blocks.
 * detailDifference groups the lines of both records by their first word and describes differences
 * through itemKinds, whose functions pick words by position. The line layouts written here and
 * those positions must therefore change together.
 */
#include "support/corpus_detail.h"

#include <dwarf.h>
#include <gelf.h>
#include <libdwarf.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "support/elf_file.h"
#include "support/merged_dwarf.h"
#include "support/temp_dir.h"

namespace test_support {

namespace {

std::string hex(uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
}

// A tag libdwarf has no name for is written as its hex number, so the line keeps the same number
// of words.
std::string tagName(uint16_t tag) {
    const char* name = nullptr;
    return dwarf_get_TAG_name(tag, &name) == DW_DLV_OK && name != nullptr ? std::string(name) : hex(tag);
}

std::vector<unsigned char> slice(const std::vector<unsigned char>& bytes, uint64_t offset, uint64_t size) {
    // Comparing size with what remains after offset avoids computing offset + size, which could
    // wrap for a damaged header. A part that does not fit gives no bytes, and its digest then ends
    // in size 0.
    if (offset > bytes.size() || size > bytes.size() - offset) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(offset),
            bytes.begin() + static_cast<std::ptrdiff_t>(offset + size)};
}

// The ELF header, program header table and section header table: what a
// change outside every section's bytes shows in.
void writeHeaders(std::ostream& out, const std::string& path) {
    // The tables are cut from the raw file bytes; the ELF handle supplies only their offsets,
    // entry sizes and counts.
    const std::vector<unsigned char> file = readFileBytes(path);
    ElfFile elf(path);
    GElf_Ehdr header;
    if (elf.get() == nullptr || gelf_getehdr(elf.get(), &header) == nullptr) {
        out << "header elf unreadable\n";
        return;
    }
    std::size_t sectionCount = 0;
    // The counts come from libelf and not from the header fields, which cannot hold very large
    // counts. A failed query counts as 0 and gives the digest of an empty slice.
    std::size_t programCount = 0;
    if (elf_getshdrnum(elf.get(), &sectionCount) != 0) sectionCount = 0;
    if (elf_getphdrnum(elf.get(), &programCount) != 0) programCount = 0;
    out << "header elf " << digest(slice(file, 0, header.e_ehsize)) << "\n";
    out << "header program " << digest(slice(file, header.e_phoff, uint64_t{header.e_phentsize} * programCount))
        << "\n";
    out << "header section " << digest(slice(file, header.e_shoff, uint64_t{header.e_shentsize} * sectionCount))
        << "\n";
    for (const SectionBytes& section : sectionsOf(elf.get()))
        out << "section " << section.name << " " << digest(section.bytes) << "\n";
}

// "0x40 1 12 3 stmt": address, file, line, column, then the flags set.
std::string rowText(const LineRow& row) {
    // The four fixed values come first and the optional flags last, because the "row" entry of
    // itemKinds takes everything from word 7 on as flags. Words 0 to 2 are the kind, unit and row
    // index.
    std::ostringstream text;
    text << hex(row.address) << " " << row.file << " " << row.line << " " << row.column;
    if (row.statement) text << " stmt";
    if (row.basicBlock) text << " block";
    if (row.endSequence) text << " end";
    if (row.prologueEnd) text << " prologue";
    if (row.epilogueBegin) text << " epilogue";
    if (row.isa != 0) text << " isa " << row.isa;
    if (row.discriminator != 0) text << " disc " << row.discriminator;
    return text.str();
}

// The DIEs or rows of one unit after another. The first `singly` of a unit
// get a line each, `<kind> <unit> <head> <tail>`; the rest, in the large
// generated fixtures, a line per block of `blockSize`,
// `<kind>s <unit> <first head> +<count> <hash of the block's lines>`, which
// keeps the records small and still narrows a change down to one block.
class UnitLines {
public:
    // A unit of 300 items gives 256 single lines, then one block of 32 and one of 12.
    static constexpr std::size_t singly = 256;
    static constexpr std::size_t blockSize = 32;

    UnitLines(std::ostream& out, const char* kind) : out_(out), kind_(kind) {}
    // The last block is usually not full and is written only here. mergedFileDetail therefore
    // gives each writer its own scope, so that this happens before later lines go to the same
    // stream and before the text is taken from it.
    ~UnitLines() { flush(); }
    UnitLines(const UnitLines&) = delete;
    UnitLines& operator=(const UnitLines&) = delete;

    void add(std::size_t unit, const std::string& head, const std::string& tail) {
        // Blocks never span units. The items of a unit must arrive together, since coming back to
        // an earlier unit would start its index at 0 again.
        if (unit != unit_) {
            flush();
            unit_ = unit;
            index_ = 0;
        }
        const std::string line = head + " " + tail;
        if (index_++ < singly) {
            out_ << kind_ << " " << unit << " " << line << "\n";
            return;
        }
        // The block is named after its first item, so the head is kept only when the block is
        // empty.
        if (count_ == 0) blockHead_ = head;
        block_.insert(block_.end(), line.begin(), line.end());
        // The newline keeps line boundaries in the hash, so text moving from one line to the next
        // changes it.
        block_.push_back('\n');
        if (++count_ == blockSize) flush();
    }

private:
    void flush() {
        if (count_ == 0) return;
        // The count is written before std::hex takes effect, and std::dec puts the shared stream
        // back for the numbers that follow.
        out_ << kind_ << "s " << unit_ << " " << blockHead_ << " +" << count_ << " " << std::hex << fnv1a(block_)
             << std::dec << "\n";
        block_.clear();
        count_ = 0;
    }

    std::ostream& out_;
    const char* kind_;
    std::size_t unit_ = 0;
    std::size_t index_ = 0;
    std::string blockHead_;
    std::vector<unsigned char> block_;
    std::size_t count_ = 0;
};

// A detail's lines by kind, in order.
std::map<std::string, std::vector<std::string>> linesByKind(const std::string& detail) {
    std::map<std::string, std::vector<std::string>> kinds;
    std::istringstream lines(detail);
    // A line without a space becomes its own key: find gives npos and substr then takes the whole
    // line.
    for (std::string line; std::getline(lines, line);) kinds[line.substr(0, line.find(' '))].push_back(line);
    return kinds;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) result.push_back(word);
    return result;
}

// The text after the first `count` words.
std::string after(const std::string& line, int count) {
    // Counts single spaces, so "section .text ab12 64" with count 2 gives "ab12 64". A line with
    // too few words gives an empty string.
    std::size_t at = 0;
    for (int i = 0; i < count && at != std::string::npos; ++i) {
        at = line.find(' ', at);
        if (at != std::string::npos) ++at;
    }
    return at == std::string::npos ? std::string() : line.substr(at);
}

// The first index at which the lists differ, or their common size when one
// is a prefix of the other (equal lists included).
std::size_t firstDifference(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    return static_cast<std::size_t>(std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin());
}

using Words = std::vector<std::string>;

// The placeholder keeps a short line from reading past the end. It is one character long, so the
// substr(1) calls in itemKinds remain valid on it.
std::string word(const Words& w, std::size_t i) { return i < w.size() ? w[i] : "?"; }

std::string rest(const Words& w, std::size_t from) {
    std::string text;
    for (std::size_t i = from; i < w.size(); ++i) text += (text.empty() ? "" : " ") + w[i];
    return text;
}

// How the findings name an item of each kind of line and tell its value.
struct ItemKind {
    // The first word of the lines this entry handles. A final 's' marks a kind made of blocks,
    // which detailDifference tests for.
    const char* kind;
    const char* what;
    std::string (*name)(const Words&);
    std::string (*value)(const Words&);
};

// The order matters: a block kind must directly follow its single-line kind, as detailDifference
// decides whether to look at it by the finding just before.
const ItemKind itemKinds[] = {
    {"die", "first DIE that differs",
     [](const Words& w) { return "unit " + word(w, 1) + " offset " + word(w, 2) + " " + word(w, 3); },
     [](const Words& w) { return "hash " + word(w, 4); }},
    {"dies", "first block of DIEs that differs",
     [](const Words& w) {
         // Word 4 is the count with its plus sign, such as "+32"; substr(1) leaves "32".
         return "unit " + word(w, 1) + " from offset " + word(w, 2) + " " + word(w, 3) + ", " + word(w, 4).substr(1) +
                " DIEs";
     },
     [](const Words& w) { return "hash " + word(w, 5); }},
    {"file", ".debug_line file name that differs first",
     [](const Words& w) { return "unit " + word(w, 1) + " file " + word(w, 2); },
     [](const Words& w) { return rest(w, 3); }},
    {"row", ".debug_line row that differs first",
     [](const Words& w) { return "unit " + word(w, 1) + " row " + word(w, 2); },
     [](const Words& w) {
         const std::string flags = rest(w, 7);
         return word(w, 3) + " file " + word(w, 4) + " line " + word(w, 5) + " col " + word(w, 6) +
                (flags.empty() ? "" : " " + flags);
     }},
    {"rows", "first block of .debug_line rows that differs",
     [](const Words& w) { return "unit " + word(w, 1) + " from row " + word(w, 2) + ", " + word(w, 3).substr(1) +
                                 " rows"; },
     [](const Words& w) { return "hash " + word(w, 4); }},
};

// The first item of `kind` that differs: "<what> <name>: recorded <value>,
// now <value>", or empty when none does.
std::string itemDifference(const ItemKind& kind, const std::vector<std::string>& recorded,
                           const std::vector<std::string>& now) {
    const std::size_t at = firstDifference(recorded, now);
    // Equal lists differ nowhere, so the index reaches both sizes. If only one size is reached,
    // that list is a prefix of the other and its side is told as "none".
    if (at == recorded.size() && at == now.size()) return "";
    const Words r = at < recorded.size() ? words(recorded[at]) : Words();
    const Words n = at < now.size() ? words(now[at]) : Words();
    auto told = [&](const Words& w, bool withName) {
        if (w.empty()) return std::string("none");
        return withName ? kind.name(w) + " " + kind.value(w) : kind.value(w);
    };
    // The same item on both sides is named once, followed by its two values. Otherwise an item was
    // added, removed or moved, so each side carries its own name and the list sizes are added.
    if (!r.empty() && !n.empty() && kind.name(r) == kind.name(n))
        return std::string(kind.what) + ": " + kind.name(r) + ": recorded " + told(r, false) + ", now " +
               told(n, false);
    return std::string(kind.what) + ": recorded " + told(r, true) + ", now " + told(n, true) + " (" +
           std::to_string(recorded.size()) + " recorded, " + std::to_string(now.size()) + " now)";
}

}  // namespace

// 64-bit FNV-1a: xor first, then multiply, with the product wrapping modulo 2^64. Empty input
// returns the starting value. Hashes in recorded details match only while this stays the same.
uint64_t fnv1a(const std::vector<unsigned char>& bytes) {
    uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// The hash in hex, then the size in decimal, which shows whether a part changed length or only
// content.
std::string digest(const std::vector<unsigned char>& bytes) {
    std::ostringstream text;
    text << std::hex << fnv1a(bytes) << " " << std::dec << bytes.size();
    return text.str();
}

std::string mergedFileDetail(const std::string& path) {
    std::ostringstream out;
    writeHeaders(out, path);
    // Held by pointer so that the try block covers only the construction; an exception from the
    // later reads goes to the caller.
    std::unique_ptr<MergedDwarf> read;
    try {
        read = std::make_unique<MergedDwarf>(path);
    } catch (const std::exception& e) {
        // A merge of no functions leaves nothing for libdwarf to read.
        out << "dwarf " << e.what() << "\n";
        return out.str();
    }
    MergedDwarf& dwarf = *read;
    {
        UnitLines dies(out, "die");
        for (const EncodedDie& die : dwarf.encodedDies()) {
            std::ostringstream hash;
            hash << std::hex << fnv1a(die.bytes);
            // The head takes two words, offset and tag, and the tail one, which puts the hash at
            // word 4 of a "die" line.
            dies.add(die.unit, hex(die.offset) + " " + tagName(die.tag), hash.str());
        }
    }
    const std::vector<MergedUnit> units = dwarf.units();
    for (std::size_t unit = 0; unit < units.size(); ++unit) {
        for (std::size_t i = 0; i < units[unit].lineFiles.size(); ++i)
            out << "file " << unit << " " << i << " " << units[unit].lineFiles[i] << "\n";
    }
    const std::vector<std::vector<LineRow>> tables = dwarf.lineTables();
    {
        UnitLines rows(out, "row");
        for (std::size_t unit = 0; unit < tables.size(); ++unit) {
            for (std::size_t i = 0; i < tables[unit].size(); ++i)
                rows.add(unit, std::to_string(i), rowText(tables[unit][i]));
        }
    }
    return out.str();
}

std::string detailDifference(const std::string& label, const std::string& recorded, const std::string& now) {
    if (recorded.empty()) return label + ": no detail recorded\n";
    if (now.empty()) return label + ": the merge gives no file now\n";
    // The maps are not const because looking up a kind a record lacks adds an empty list, which
    // then compares like any other.
    auto r = linesByKind(recorded);
    auto n = linesByKind(now);
    std::ostringstream out;
    auto finding = [&](const std::string& text) {
        if (!text.empty()) out << label << ": " << text << "\n";
    };

    // Headers and sections are told by position: a section added or taken
    // away shows as every one after it.
    for (const char* kind : {"header", "section"}) {
        const std::vector<std::string>& a = r[kind];
        const std::vector<std::string>& b = n[kind];
        for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
            if (i < a.size() && i < b.size() && a[i] == b[i]) continue;
            // The name comes from the recorded line, or from the new one when the recorded list
            // has already ended.
            const std::vector<std::string> w = words(i < a.size() ? a[i] : b[i]);
            const std::string name = std::string(kind) == "header" ? w.at(1) + " header" : w.at(1);
            finding(name + " differs (recorded " + (i < a.size() ? after(a[i], 2) : "none") + ", now " +
                    (i < b.size() ? after(b[i], 2) : "none") + ")");
        }
    }
    // No "dwarf" line means the file could be read; otherwise the line carries the exception's
    // text after its first word.
    if (r["dwarf"] != n["dwarf"]) {
        finding("libdwarf read it " + std::string(r["dwarf"].empty() ? "without complaint" : after(r["dwarf"][0], 1)) +
                ", now " + (n["dwarf"].empty() ? "without complaint" : after(n["dwarf"][0], 1)));
    }
    // A block is told only when the lines before it agree: a DIE that grew
    // moves every block after it.
    std::string lastFinding;
    for (const ItemKind& kind : itemKinds) {
        const bool isBlock = std::string(kind.kind).back() == 's';
        // lastFinding still belongs to the single-line kind here. A skipped block kind leaves it
        // alone, and the next single-line kind overwrites it, so a DIE finding does not hide
        // differences in the rows.
        if (isBlock && !lastFinding.empty()) continue;
        lastFinding = itemDifference(kind, r[kind.kind], n[kind.kind]);
        finding(lastFinding);
    }
    // Nothing written so far means no finding, and the result still says so in a line of its own.
    if (out.tellp() == 0) finding("its headers, sections, DIEs and line rows are as recorded");
    return out.str();
}

}  // namespace test_support
