// In-memory form of the DWARF of one input ELF file: units, DIE trees,
// attributes with decoded values, line tables, location lists and ranges.
//
// DWARF numbers (tags, attributes, forms, operations) are kept as the
// standard's numbers. The model owns everything it holds: strings, blocks
// and block operands are copies (in their unit's UnitBytes), location
// operations lie in their unit's OperationStore, and no
// handle or pointer of the reader's is kept, so a model outlives the reader
// that read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dwarf_input/arena_vector.h"

namespace finalizer_debug_info {
struct FunctionRecord;
}

namespace dwarf_info {

class CompilationUnit;
struct Die;
struct SubprogramMatch;

// lowestLowPc of a unit whose root has not given a DW_AT_low_pc.
constexpr uint64_t noLowPc = 0xFFFFFFFFFFFFFFFFull;

enum ProducerKind : uint32_t {
    producerNone = 0,
    producerClang = 1,
    producerVardo = 2,
};

// libdwarf's form classes.
enum FormClass : uint32_t {
    classUnknown = 0,
    classAddress = 1,
    classBlock = 2,
    classConstant = 3,
    classExprloc = 4,
    classFlag = 5,
    classLineptr = 6,
    classLoclistptr = 7,
    classMacptr = 8,
    classRangelistptr = 9,
    classReference = 10,
    classString = 11,
    classFrameptr = 12,
    // DWARF 5's classes, as libdwarf numbers them. The reader brings list
    // values of these classes to loclistptr and rangelistptr and drops the
    // index bases, so only a DWARF 5 macro offset keeps one in the model.
    classMacroptr = 13,
    classAddrptr = 14,
    classLoclist = 15,
    classLoclistsptr = 16,
    classRnglist = 17,
    classRnglistsptr = 18,
    classStroffsetsptr = 19,
};

// A run of the bytes a unit keeps (UnitBytes), named by its offset there so
// that a copy of the unit names its own copy of the bytes.
struct ByteRun {
    static constexpr uint32_t none = 0xFFFFFFFFu;
    uint32_t offset = none;
    uint32_t length = 0;

    bool present() const { return offset != none; }
};

// The bytes of a unit's blocks, of its operations' block operands and the
// text of its string attributes, copied out of the reader (or made by the
// rewrite). Bytes once added stay at their offset, though not at their
// address: adding may move them all.
class UnitBytes {
public:
    // Appends a copy of `length` bytes. Throws common::InputError
    // "A unit holds more than 4 GiB of blocks." past what offsets can name.
    ByteRun add(const void* bytes, std::size_t length);
    // The bytes of [offset, offset + length); null unless all of them lie
    // here. Never null for a length of 0 within.
    const unsigned char* find(uint64_t offset, uint64_t length) const;
    const unsigned char* find(ByteRun run) const { return run.present() ? find(run.offset, run.length) : nullptr; }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

// Operands as libdwarf's consumer decodes them (dwarf_get_location_op_value_c:
// operand 1, 2, 3), but a block operand: that comes as its length and the
// offset of its bytes in the unit's UnitBytes. DW_OP_implicit_value and the
// entry-value operations hold (length, offset) in (operand1, operand2),
// DW_OP_const_type (type, length, offset) in all three.
struct LocationOp {
    uint8_t atom = 0;
    uint64_t operand1 = 0;
    uint64_t operand2 = 0;
    uint64_t subRegister = 0;  // third operand: the vendor register operation's sub-register

    bool operator==(const LocationOp& other) const {
        return atom == other.atom && operand1 == other.operand1 && operand2 == other.operand2 &&
               subRegister == other.subRegister;
    }
    bool operator!=(const LocationOp& other) const { return !(*this == other); }
};

// The operations of one description as its readers see them: a span of
// operations that lie one after another, wherever they are kept. Valid as
// long as what it views is neither moved nor changed.
class LocationOps {
public:
    using value_type = LocationOp;
    using const_iterator = const LocationOp*;
    using iterator = const_iterator;

    LocationOps() = default;
    LocationOps(const LocationOp* data, std::size_t size) : data_(data), size_(size) {}
    // A vector of operations reads as its span.
    LocationOps(const std::vector<LocationOp>& ops) : data_(ops.data()), size_(ops.size()) {}

    const LocationOp* begin() const { return data_; }
    const LocationOp* end() const { return data_ + size_; }
    const LocationOp* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const LocationOp& operator[](std::size_t i) const { return data_[i]; }
    const LocationOp& front() const { return data_[0]; }
    const LocationOp& back() const { return data_[size_ - 1]; }

private:
    const LocationOp* data_ = nullptr;
    std::size_t size_ = 0;
};

// A description's operations in its unit's OperationStore, named by where
// they lie there so that a copy of the unit names its own copy of them.
struct OperationRun {
    uint32_t chunk = 0;
    uint32_t first = 0;
    uint32_t count = 0;

    std::size_t size() const { return count; }
    bool empty() const { return count == 0; }
};

// The operations of a unit's location descriptions, each description's one
// after another, in chunks that never move: a view of a run stays valid
// while more are added, and a description costs no allocation of its own.
// A rewritten description that does not fit where the one it replaces lay
// leaves that room unused until the unit goes.
class OperationStore {
public:
    OperationStore() = default;
    OperationStore(const OperationStore& other);
    OperationStore& operator=(const OperationStore& other);
    OperationStore(OperationStore&&) noexcept = default;
    OperationStore& operator=(OperationStore&&) noexcept = default;
    ~OperationStore() = default;

    // Appends a copy of `ops`, which may lie in this store.
    OperationRun add(LocationOps ops);
    // The operations of `run`; none unless all of them lie here. Inline:
    // every reader of a description comes through here.
    LocationOps find(OperationRun run) const {
        if (run.count == 0 || run.chunk >= chunks_.size()) return {};
        const Chunk& chunk = chunks_[run.chunk];
        if (run.first > chunk.used || run.count > chunk.used - run.first) return {};
        return LocationOps(chunk.ops.get() + run.first, run.count);
    }
    // Writes `ops` over those of `run`, of as many operations, all of them
    // here, which nothing may read any more: a rewritten description takes
    // the room of the one it replaces. Returns the run of `ops`.
    OperationRun overwrite(OperationRun run, LocationOps ops);

private:
    struct Chunk {
        std::unique_ptr<LocationOp[]> ops;
        uint32_t capacity = 0;
        uint32_t used = 0;
    };
    std::vector<Chunk> chunks_;
};

// One location description; lowPc = highPc = 0 means valid everywhere.
struct LocationListEntry {
    OperationRun ops;
    uint64_t lowPc = 0;
    uint64_t highPc = 0;
};
using LocationList = std::vector<LocationListEntry>;

// The kinds of a DW_AT_ranges list entry, numbered as libdwarf numbers them.
enum class RangeEntryKind : int32_t {
    addressPair = 0,
    baseAddress = 1,
    endOfList = 2,
};

struct RangeEntry {
    uint64_t address1 = 0;
    uint64_t address2 = 0;
    RangeEntryKind kind = RangeEntryKind::addressPair;
};

// What only list-valued attributes hold (DW_AT_ranges, the locations),
// kept out of line so that every other attribute stays small.
struct AttributeLists {
    std::vector<RangeEntry> ranges;
    LocationList locationList;
    LocationList segmentLocationList;
};

// Only the field of `formClass` is set; every other value field stays empty.
// There is one of these for every attribute of the input, so it is kept
// small: the small fields first, packed without holes, a string's text in
// its unit's bytes, and the lists out of line, made the first time a list is
// asked for to be written (a const attribute without them reads empty lists).
struct Attribute {
    uint16_t code = 0;
    uint16_t form = 0;        // after DW_FORM_indirect is resolved
    uint16_t directForm = 0;  // as written in the abbreviation
    uint8_t formClass = classUnknown;
    uint8_t flag = 0;
    uint64_t address = 0;
    uint64_t unsignedValue = 0;
    int64_t signedValue = 0;
    // In the unit's bytes: a block's bytes, or for classString the text,
    // without a terminating NUL (no attribute has both).
    ByteRun block;
    Die* referencedDie = nullptr;

    Attribute() = default;
    Attribute(const Attribute& other);
    Attribute& operator=(const Attribute& other);
    Attribute(Attribute&&) noexcept = default;
    Attribute& operator=(Attribute&&) noexcept = default;
    ~Attribute() = default;

    // The text of a classString attribute in its unit's `bytes`, empty for
    // any other class. Valid until `bytes` next grows.
    std::string_view text(const UnitBytes& bytes) const;
    // Makes it a string attribute's value: `value` is copied into `bytes`.
    void setText(UnitBytes& bytes, std::string_view value);

    // Whether its lists were ever made; without, all of them are empty.
    bool holdsLists() const { return lists_ != nullptr; }
    std::vector<RangeEntry>& ranges() { return lists().ranges; }
    const std::vector<RangeEntry>& ranges() const { return constLists().ranges; }
    LocationList& locationList() { return lists().locationList; }
    const LocationList& locationList() const { return constLists().locationList; }
    LocationList& segmentLocationList() { return lists().segmentLocationList; }
    const LocationList& segmentLocationList() const { return constLists().segmentLocationList; }

private:
    AttributeLists& lists();
    const AttributeLists& constLists() const;

    std::unique_ptr<AttributeLists> lists_;
};
static_assert(sizeof(Attribute) <= 56, "an Attribute grew past its packed size");

// A unit's attributes live in its AttributeArena, a DIE's as one run of it.
using AttributeArena = ChunkArena<Attribute>;
using DieAttributes = ArenaVector<Attribute>;

// One for every line row of the input, so laid out without holes: the
// values at their full ULEB/SLEB range, the flags a byte each after them.
struct LineRow {
    uint64_t address = 0;  // finalized address
    uint64_t line = 0;
    // And for DWARF 5, whose file 0 the line table reader makes number 1.
    uint64_t fileNumber = 0;  // 1-based into LineTable::files for DWARF 2 to 4
    uint64_t column = 0;
    uint64_t isa = 0;
    uint64_t discriminator = 0;
    uint8_t beginStatement = 0;
    uint8_t endSequence = 0;
    uint8_t basicBlock = 0;
    uint8_t prologueEnd = 0;
    uint8_t epilogueBegin = 0;
};
static_assert(sizeof(LineRow) == 56, "a line row is six 64-bit values and five flag bytes");

struct LineTable {
    std::vector<std::string> files;  // backslashes turned into '/'
    std::vector<LineRow> rows;
};

// How a unit's file numbers (line rows, DW_AT_decl_file, DW_AT_call_file)
// become the model's, which count from 1 into LineTable::files as DWARF 2
// to 4 do. DWARF 2 to 4 numbers stay. DWARF 5 counts from 0, file 0 being
// the primary file: when a later entry names the same file again (clang
// repeats it as DWARF 4 would name it), file 0 becomes that entry's number
// and the later numbers stay; otherwise every number moves up by one.
struct FileNumbering {
    uint64_t primaryFile = 0;     // what file 0 becomes
    uint64_t laterFileShift = 0;  // added to every other number

    uint64_t number(uint64_t asWritten) const {
        return asWritten == 0 ? primaryFile : asWritten + laterFileShift;
    }
};

// A unit's line table as its line program gives it (every row, addresses as
// read), read before the unit's DIE tree; the rewrite later keeps the rows it
// wants. A failure is kept for the moment the table is wanted: it
// came after `rows`, which were read.
struct PreReadLineTable {
    LineTable table;
    std::exception_ptr failure;
    // The numbering of the table's files, once its version and files are known.
    std::optional<FileNumbering> fileNumbering;
};

// Front-end code [low, high] of a subprogram left without a record.
struct CodeBounds {
    uint64_t low = 0;
    uint64_t high = 0;
};

// A DIE of a unit lives in its unit's DieStorage (the root in the unit
// itself), which owns it; parent and children only link. Its attributes
// live in the unit's AttributeArena: a DIE made outside a unit has none.
struct Die {
    uint16_t tag = 0xFFFF;
    uint64_t cuOffset = 0;
    uint64_t sectionOffset = 0;
    Die* parent = nullptr;
    std::vector<Die*> children;
    CompilationUnit* unit = nullptr;
    DieAttributes attributes;
    std::unique_ptr<LineTable> lineTable;

    Die() = default;
    Die(const Die&) = delete;
    Die& operator=(const Die&) = delete;

    // First attribute with `code`, in stored order; null when absent.
    const Attribute* findAttribute(uint16_t code) const;
    Attribute* findAttribute(uint16_t code);
    // Text of the first attribute with `code`, empty when absent or not a
    // string; valid until its unit's bytes next grow.
    std::string_view attributeString(uint16_t code) const;
    // The text of `attribute`, one of its own (see Attribute::text).
    std::string_view text(const Attribute& attribute) const { return attribute.text(unitBytes()); }
    // DW_AT_linkage_name or DW_AT_MIPS_linkage_name, else through
    // DW_AT_specification or DW_AT_abstract_origin, else DW_AT_name.
    std::string linkageName() const;
    // The bytes its blocks and block operands lie in: its unit's, none
    // without a unit.
    const UnitBytes& unitBytes() const;
    // The operations of its location descriptions: its unit's, none without
    // a unit.
    const OperationStore& unitOperations() const;
    LocationOps operations(const LocationListEntry& entry) const { return unitOperations().find(entry.ops); }
};

// The DIEs of a unit, in chunks that never move, so that a DIE keeps its
// address for as long as its unit lives; destroying them never recurses,
// however deep the tree they form.
using DieStorage = ChunkArena<Die, 1024>;

class CompilationUnit {
public:
    uint64_t headerLength = 0;
    uint16_t version = 0;
    uint16_t addressSize = 0;
    uint16_t offsetSize = 0;
    uint64_t nextUnitOffset = 0;
    Die root;
    std::vector<Die*> allDies;  // pre-order: root first, parents before children
    uint64_t lowestLowPc = noLowPc;
    uint32_t producerKind = producerNone;
    // Null once taken by the rewrite, or when the root has no
    // DW_AT_stmt_list.
    std::unique_ptr<PreReadLineTable> preReadLines;
    // Every block of the unit's attributes and operations (Attribute::block,
    // block operands of LocationOp).
    UnitBytes bytes;
    // The operations of every location description of its attributes.
    OperationStore operations;
    // The numbering the unit's DIEs name files by (see FileNumbering).
    FileNumbering fileNumbering;
    // Set by the rewrite: every subprogram tied to one of the kernel's
    // function records, in allDies order (emptyFunctionRecord is no tie).
    // Whatever else needs a record's subprogram looks it up here, so that it
    // agrees with the addresses and rows the rewrite made.
    std::vector<SubprogramMatch> matchedSubprograms;
    // What a kernel's merge left out of the unit as other code than the
    // kernel's, before the rewrite (kernel_code.h): how many subprograms, and
    // the front-end bounds of those with code, which still claim their line
    // rows.
    std::size_t leftOutSubprograms = 0;
    std::vector<CodeBounds> leftOutCode;

    CompilationUnit() {
        root.unit = this;
        root.attributes.bind(attributes_);
    }
    CompilationUnit(const CompilationUnit&) = delete;
    CompilationUnit& operator=(const CompilationUnit&) = delete;

    // A new DIE of this unit, linked as the last child of `parent` (a DIE
    // of this unit); it joins neither allDies nor any list but its parent's.
    Die& addChild(Die& parent);

private:
    // Every DIE's attributes, the root's too; they go with the unit.
    AttributeArena attributes_;
    DieStorage dies_;  // every DIE but the root
};

// Gives `unit` a store of its own that holds only the operations its DIEs'
// lists name, copied from `from` (its own store, or that of the unit it was
// copied from), every run re-pointed there: what a rewrite replaced, and
// what a copy left out, no longer takes room.
void keepNamedOperations(CompilationUnit& unit, const OperationStore& from);

// A subprogram and the record the rewrite tied it to.
struct SubprogramMatch {
    Die* die = nullptr;
    const finalizer_debug_info::FunctionRecord* record = nullptr;
};

}  // namespace dwarf_info
