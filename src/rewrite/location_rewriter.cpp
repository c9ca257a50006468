#include "rewrite/location_rewriter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <dwarf.h>

#include "common/byte_writer.h"
#include "dwarf_input/location_operations.h"
#include "rewrite/location_builders.h"
#include "rewrite/location_intervals.h"

namespace dwarf_info {

namespace {

using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::RegisterMap;
using finalizer_debug_info::TranslationMap;

// Native instructions are 8 bytes long.
constexpr uint64_t instructionSize = 8;
// A range end that wrapped around to all ones is no range.
constexpr uint64_t allOnes = 0xFFFFFFFFFFFFFFFFull;

enum class Target { location, segment };

// Where a description or a register-map entry holds: [start, end), an end of
// 0 without upper bound, so that [0, 0) holds everywhere.
struct Span {
    uint64_t start = 0;
    uint64_t end = unboundedPosition;

    static Span of(uint64_t start, uint64_t end) { return {start, end == 0 ? unboundedPosition : end}; }
    bool empty() const { return start >= end; }
    Span within(const Span& other) const { return {std::max(start, other.start), std::min(end, other.end)}; }
};

// A piece of a description's bounds and the register-map entry that holds
// there.
struct HeldPiece {
    Span span;
    std::size_t entry;
};

// A rewritten description before it goes into the model: its native range
// and its operations' place in the scratch's operations.
struct BuiltEntry {
    uint64_t lowPc = 0;
    uint64_t highPc = 0;
    std::size_t firstOp = 0;
    std::size_t opCount = 0;
};

}  // namespace

// The storage one variable's rewrite leaves to the next: a subprogram's
// variables, and one subprogram after another, would otherwise each
// allocate and free the same vectors.
struct LocationRewriteScratch {
    // Starts the variables of the function of `record`.
    void startFunction(const FunctionRecord& function) {
        record = &function;
        registers.clear();
    }

    // The record's list for a front-end register: a function's variables
    // name the same few registers again and again, and a lookup by name
    // costs more than a scan of those already found. The first ones found
    // only, so that a function of many registers costs no scan inside a
    // scan.
    const RegisterMap::EntryList* lookupRegister(uint64_t reg) {
        for (const auto& known : registers) {
            if (known.first == reg) return known.second;
        }
        const RegisterMap::EntryList* found = record->registerMap.lookupRegister(reg, record->registerMapVersion);
        if (registers.size() < maxKnownRegisters) registers.emplace_back(reg, found);
        return found;
    }

    static constexpr std::size_t maxKnownRegisters = 32;

    const FunctionRecord* record = nullptr;
    std::vector<std::pair<uint64_t, const RegisterMap::EntryList*>> registers;
    LocationIntervalList intervals;
    // heldPieces' working vectors
    std::vector<HeldPiece> held;
    std::vector<uint64_t> points;
    std::vector<std::pair<std::size_t, uint64_t>> active;
    std::vector<HeldPiece> pieces;
    // The rewritten entries before withoutOverlaps, their operations, and
    // the overlap pass's order and the entries it keeps.
    std::vector<BuiltEntry> built;
    std::vector<LocationOp> ops;
    std::vector<std::pair<uint64_t, std::size_t>> order;
    std::vector<std::size_t> kept;
    // Where the replaced descriptions' operations lay, adjacent runs joined.
    std::vector<OperationRun> freed;

    bool sameOperations(const BuiltEntry& a, const BuiltEntry& b) const {
        const auto aFirst = ops.begin() + static_cast<std::ptrdiff_t>(a.firstOp);
        const auto bFirst = ops.begin() + static_cast<std::ptrdiff_t>(b.firstOp);
        return std::equal(aFirst, aFirst + static_cast<std::ptrdiff_t>(a.opCount), bFirst,
                          bFirst + static_cast<std::ptrdiff_t>(b.opCount));
    }
};

namespace {

// The register-map entries over `bounds`, split at every entry's own bounds
// and each piece given the last entry that holds over it, in ascending
// order, into `scratch.pieces`: what setting them over the intervals one by
// one in their order leaves, splits included. Sorted once, so that a
// register held over many ranges costs n log n, and set in ascending order,
// so that each piece is split off near the end of the interval list.
void heldPieces(const RegisterMap::EntryList& entries, const Span& bounds, LocationRewriteScratch& scratch) {
    std::vector<HeldPiece>& held = scratch.held;
    std::vector<uint64_t>& points = scratch.points;
    std::vector<HeldPiece>& pieces = scratch.pieces;
    held.clear();
    points.clear();
    pieces.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Span span = Span::of(entries[i].start, entries[i].end).within(bounds);
        if (span.empty()) continue;
        held.push_back({span, i});
    }
    // One entry is its own piece.
    if (held.size() <= 1) {
        pieces.assign(held.begin(), held.end());
        return;
    }
    for (const HeldPiece& h : held) {
        points.push_back(h.span.start);
        points.push_back(h.span.end);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    // By start, and among equal starts in the entries' order (held is in it).
    std::sort(held.begin(), held.end(), [](const HeldPiece& a, const HeldPiece& b) {
        return a.span.start != b.span.start ? a.span.start < b.span.start : a.entry < b.entry;
    });
    // The entries holding at a point as a heap, the last one on top; those
    // that end before it leave the top lazily.
    std::vector<std::pair<std::size_t, uint64_t>>& active = scratch.active;
    active.clear();
    std::size_t next = 0;
    for (std::size_t p = 0; p + 1 < points.size(); ++p) {
        for (; next < held.size() && held[next].span.start <= points[p]; ++next) {
            active.emplace_back(held[next].entry, held[next].span.end);
            std::push_heap(active.begin(), active.end());
        }
        while (!active.empty() && active.front().second <= points[p]) {
            std::pop_heap(active.begin(), active.end());
            active.pop_back();
        }
        if (!active.empty()) pieces.push_back({{points[p], points[p + 1]}, active.front().first});
    }
}

// Records where the finalizer keeps the register the entry's first
// operation names, over the entry's own bounds only: the register map's
// entries there, or the need for one when it has none.
void applyRegisterEntries(LocationRewriteScratch& scratch, const LocationListEntry& entry, const LocationOp& first,
                          Target target) {
    LocationIntervalList& intervals = scratch.intervals;
    auto needsRegister = [target](bool value) {
        return [target, value](LocationInterval& i) {
            (target == Target::location ? i.locationNeedsRegister : i.segmentNeedsRegister) = value;
        };
    };
    const std::optional<uint64_t> reg = operationRegister(first);
    if (!reg) {
        intervals.setOver(entry.lowPc, entry.highPc, needsRegister(false));
        return;
    }
    const RegisterMap::EntryList* found = scratch.lookupRegister(*reg);
    if (found == nullptr) {
        intervals.setOver(entry.lowPc, entry.highPc, needsRegister(true));
        return;
    }
    auto hold = [&](const Span& span, const RegisterMap::Entry* registerEntry) {
        intervals.setOver(span.start, span.end, [&](LocationInterval& i) {
            (target == Target::location ? i.locationRegister : i.segmentRegister) = registerEntry;
        });
    };
    const Span bounds = Span::of(entry.lowPc, entry.highPc);
    // Most registers have one entry, which is its own piece.
    if (found->size() == 1) {
        const Span span = Span::of(found->front().start, found->front().end).within(bounds);
        if (!span.empty()) hold(span, &found->front());
        return;
    }
    heldPieces(*found, bounds, scratch);
    for (const HeldPiece& piece : scratch.pieces) hold(piece.span, &(*found)[piece.entry]);
}

// A description bounded to no code holds nowhere (the reader keeps none;
// models built otherwise may).
bool holdsNowhere(const LocationListEntry& entry) {
    return (entry.lowPc != 0 || entry.highPc != 0) && entry.lowPc >= entry.highPc;
}

void locationPass(LocationRewriteScratch& scratch, const LocationList& list, const OperationStore& operations) {
    LocationIntervalList& intervals = scratch.intervals;
    for (const LocationListEntry& entry : list) {
        if (holdsNowhere(entry)) continue;
        // A later description replaces an earlier one where both hold, the
        // earlier one's register with it.
        intervals.setOver(entry.lowPc, entry.highPc, [&](LocationInterval& i) {
            i.location = &entry;
            i.locationRegister = nullptr;
            i.locationNeedsRegister = true;
        });
        const LocationOps ops = operations.find(entry.ops);
        if (ops.empty()) continue;
        applyRegisterEntries(scratch, entry, ops.front(), Target::location);
    }
}

void segmentPass(LocationRewriteScratch& scratch, const LocationList& list, const OperationStore& operations,
                 bool isClang) {
    LocationIntervalList& intervals = scratch.intervals;
    for (const LocationListEntry& entry : list) {
        if (holdsNowhere(entry)) continue;
        intervals.setOver(entry.lowPc, entry.highPc, [&](LocationInterval& i) {
            i.segmentLocation = &entry;
            i.segmentRegister = nullptr;
            i.segmentNeedsRegister = true;
        });
        // clang's segments are constants: there is no register to find.
        if (isClang) {
            intervals.setOver(entry.lowPc, entry.highPc, [](LocationInterval& i) { i.segmentNeedsRegister = false; });
            continue;
        }
        const LocationOps ops = operations.find(entry.ops);
        if (ops.empty()) continue;
        applyRegisterEntries(scratch, entry, ops.front(), Target::segment);
    }
}

}  // namespace

// Of several entries over position 0 the last one counts, as it does in the
// location pass.
std::optional<uint16_t> registerAtEntry(const FunctionRecord& record, uint64_t reg) {
    const RegisterMap::EntryList* found = record.registerMap.lookupRegister(reg, record.registerMapVersion);
    if (found == nullptr) return std::nullopt;
    const RegisterMap::Entry* atEntry = nullptr;
    for (const RegisterMap::Entry& entry : *found) {
        if (Span::of(entry.start, entry.end).within(Span{0, 1}).empty()) continue;
        atEntry = &entry;
    }
    if (atEntry == nullptr || atEntry->location.isMemory != 0 || atEntry->location.subReg != 0) return std::nullopt;
    return atEntry->location.reg;
}

namespace {

// Entry values name a front-end register inside an expression of their
// own; the rewrite makes them name the finalizer register that held it when
// the function was entered. The new expressions go into the unit's bytes,
// beside those the reader copied.
class EntryValueTranslator {
public:
    EntryValueTranslator(const FunctionRecord& record, CompilationUnit* unit) : record_(record), unit_(unit) {}

    // The list with every entry value translated; a description with one
    // that cannot be is left without operations, so that it still replaces
    // what an earlier one said over its bounds and holds nothing itself.
    // Null when the list has no entry value.
    std::unique_ptr<LocationList> translate(const LocationList& list) {
        if (unit_ == nullptr) return nullptr;
        OperationStore& operations = unit_->operations;
        const auto hasEntryValue = [&](const LocationListEntry& entry) {
            const LocationOps ops = operations.find(entry.ops);
            return std::any_of(ops.begin(), ops.end(), isEntryValue);
        };
        if (std::none_of(list.begin(), list.end(), hasEntryValue)) return nullptr;
        auto translated = std::make_unique<LocationList>(list);
        std::vector<LocationOp> changed;
        for (LocationListEntry& entry : *translated) {
            if (!hasEntryValue(entry)) continue;
            const LocationOps ops = operations.find(entry.ops);
            changed.assign(ops.begin(), ops.end());
            const bool all = std::all_of(changed.begin(), changed.end(),
                                         [&](LocationOp& op) { return !isEntryValue(op) || translate(op); });
            entry.ops = all ? operations.add(changed) : OperationRun();
        }
        return translated;
    }

private:
    bool translate(LocationOp& op) {
        if (unit_ == nullptr) return false;
        const std::optional<uint64_t> frontEnd = entryValueRegister(op, unit_->bytes);
        if (!frontEnd) return false;
        const std::optional<uint16_t> held = registerAtEntry(record_, *frontEnd);
        if (!held) return false;
        auto found = blocks_.find(*held);
        if (found == blocks_.end()) found = blocks_.emplace(*held, makeBlock(*held)).first;
        op.operand1 = found->second.length;
        op.operand2 = found->second.offset;
        return true;
    }

    // DW_OP_regx with the register as ULEB128.
    ByteRun makeBlock(uint16_t reg) {
        std::vector<unsigned char> bytes{DW_OP_regx};
        common::appendUleb128(bytes, reg);
        return unit_->bytes.add(bytes.data(), bytes.size());
    }

    const FunctionRecord& record_;
    CompilationUnit* unit_;
    // One expression per register, so that equal descriptions stay equal.
    std::map<uint16_t, ByteRun> blocks_;
};

const Die* referencedThrough(const Die& die, uint16_t code) {
    const Attribute* attribute = die.findAttribute(code);
    return attribute != nullptr ? attribute->referencedDie : nullptr;
}

// The variable's type, directly or through the abstract instance it is a
// concrete copy of.
const Die* variableType(const Die& die) {
    if (const Die* type = referencedThrough(die, DW_AT_type)) return type;
    const Die* origin = referencedThrough(die, DW_AT_abstract_origin);
    return origin != nullptr ? referencedThrough(*origin, DW_AT_type) : nullptr;
}

bool isSampler(const Die& die) {
    const Die* type = referencedThrough(die, DW_AT_type);
    return type != nullptr && type->tag == DW_TAG_base_type && type->attributeString(DW_AT_name) == "opencl_sampler_t";
}

// Appends the interval's operations to `out`; nothing when it gets none.
void buildOperations(const Die& die, const LocationInterval& interval, Operations& out) {
    if (!interval.location) return;
    const OperationStore& operations = die.unitOperations();
    // A value computed from constants alone is the same in native code.
    if (!interval.segmentLocation) {
        const LocationOps ops = operations.find(interval.location->ops);
        if (isConstantValued(ops)) {
            out.insert(out.end(), ops.begin(), ops.end());
            return;
        }
    }
    if (interval.locationNeedsRegister && !interval.locationRegister) return;
    if (!interval.segmentLocation) {
        if (interval.inMemory()) {
            buildMemoryLocation(interval, out);
        } else {
            buildRegisterLocation(interval, operations, out);
        }
        return;
    }
    if (!interval.segmentRegister && interval.segmentNeedsRegister) return;
    const bool isClang = die.unit != nullptr && die.unit->producerKind == producerClang;
    const Die* type = variableType(die);
    if (type != nullptr && (type->tag == DW_TAG_pointer_type || type->tag == DW_TAG_reference_type)) {
        if (isClang) {
            buildClangPointerLocation(interval, operations, out);
        } else {
            buildPointerLocation(interval, out);
        }
        return;
    }
    if (isSampler(die)) {
        buildSamplerLocation(interval, operations, out);
    } else {
        buildSegmentedLocation(interval, operations, out);
    }
}

// A type with its qualifiers and typedefs looked through: what gives a
// variable's width.
const Die* underlyingType(const Die* type) {
    for (int depth = 0; type != nullptr && depth < 64; ++depth) {
        switch (type->tag) {
        case DW_TAG_typedef:
        case DW_TAG_const_type:
        case DW_TAG_volatile_type:
        case DW_TAG_restrict_type:
        case DW_TAG_atomic_type:
            type = referencedThrough(*type, DW_AT_type);
            break;
        default:
            return type;
        }
    }
    return nullptr;
}

std::optional<uint64_t> byteSize(const Die& type) {
    const Attribute* size = type.findAttribute(DW_AT_byte_size);
    if (size == nullptr || size->formClass != classConstant) return std::nullopt;
    return size->unsignedValue;
}

// The width in bytes of the integer base type a conversion names (operand
// 0: the generic type, as wide as an address); none for any other type.
std::optional<uint64_t> integerWidth(const Die& die, const LocationOp& conversion) {
    if (die.unit == nullptr) return std::nullopt;
    if (conversion.operand1 == 0) return die.unit->addressSize;
    const std::vector<Die*>& dies = die.unit->allDies;
    const auto found = std::lower_bound(dies.begin(), dies.end(), conversion.operand1,
                                        [](const Die* d, uint64_t offset) { return d->cuOffset < offset; });
    if (found == dies.end() || (*found)->cuOffset != conversion.operand1 || (*found)->tag != DW_TAG_base_type)
        return std::nullopt;
    const Attribute* encoding = (*found)->findAttribute(DW_AT_encoding);
    if (encoding == nullptr) return std::nullopt;
    switch (encoding->unsignedValue) {
    case DW_ATE_signed:
    case DW_ATE_unsigned:
    case DW_ATE_signed_char:
    case DW_ATE_unsigned_char:
    case DW_ATE_boolean:
        return byteSize(**found);
    default:
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::vector<LocationOp>> withoutIntegerConversions(const Die& die, LocationOps ops) {
    if (std::none_of(ops.begin(), ops.end(), isConversion)) return std::nullopt;
    const Die* type = underlyingType(variableType(die));
    const std::optional<uint64_t> width = type != nullptr ? byteSize(*type) : std::nullopt;
    if (!width) return std::nullopt;
    // Conversions that only ever narrow, down to the variable's own width,
    // truncate the value to the bytes a debugger reads of it anyway; one that
    // widens would extend a narrower value, which the bytes do not say.
    std::vector<LocationOp> kept;
    std::optional<uint64_t> last;
    for (const LocationOp& op : ops) {
        if (!isConversion(op)) {
            kept.push_back(op);
            continue;
        }
        const std::optional<uint64_t> to = integerWidth(die, op);
        if (!to || *to < *width || (last && *to > *last)) return std::nullopt;
        last = to;
    }
    if (*last != *width) return std::nullopt;
    return kept;
}

namespace {

// A clang unit of DWARF 2 or 3, whose constant values lack their
// DW_OP_stack_value.
bool lacksStackValues(const Die& die) {
    return die.unit != nullptr && die.unit->version < 4 && die.unit->producerKind == producerClang;
}

}  // namespace

std::optional<std::vector<LocationOp>> describedOperations(const Die& die, LocationOps ops) {
    std::optional<std::vector<LocationOp>> described = withoutIntegerConversions(die, ops);
    if (lacksStackValues(die)) {
        if (std::optional<std::vector<LocationOp>> values = withStackValues(described ? *described : ops))
            described = std::move(values);
    }
    return described;
}

namespace {

// The list as the rewrite reads its descriptions; null when nothing changes.
std::unique_ptr<LocationList> asDescribed(const Die& die, const LocationList& list) {
    std::unique_ptr<LocationList> changed;
    // Most descriptions convert nothing, and most units have their stack
    // values: those read as they are.
    const bool early = lacksStackValues(die);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const LocationOps ops = die.operations(list[i]);
        if (!early && std::none_of(ops.begin(), ops.end(), isConversion)) continue;
        const std::optional<std::vector<LocationOp>> described = describedOperations(die, ops);
        if (!described || die.unit == nullptr) continue;
        if (!changed) changed = std::make_unique<LocationList>(list);
        (*changed)[i].ops = die.unit->operations.add(*described);
    }
    return changed;
}

// The native range of a front-end interval, through the record's index map
// whatever map translates addresses; none when it comes out empty. It
// starts at the native code of its first key and ends where the native
// code of the first key at or past its end begins, which is where the range
// of the next interval starts, so that ranges abut as their front-end
// intervals did. Ending it one instruction (8 bytes) past the key of its
// last position instead is right only where that position starts an
// instruction; inside one, that key is the next interval's, and the two
// ranges overlapped by an instruction. An interval that starts past the
// last key holds no native code; one that ends past it runs to the
// function's native end, `end` (delta added).
std::optional<std::pair<uint64_t, uint64_t>> nativeRange(const LocationInterval& interval, const TranslationMap& map,
                                                         uint64_t delta, uint64_t end) {
    const auto first = map.lower_bound(static_cast<uint32_t>(interval.start));
    if (first == map.end()) return std::nullopt;
    const uint64_t low = first->second + delta;
    const uint64_t frontEndEnd = interval.effectiveEnd();
    const auto next = frontEndEnd > 0xFFFFFFFFull ? map.end() : map.lower_bound(static_cast<uint32_t>(frontEndEnd));
    uint64_t high = next != map.end() ? next->second + delta : end;
    // A map whose values run backwards: one instruction.
    if (low > high) high = low + instructionSize;
    // Never past the function's own native end: the key an interval's end
    // rounds up to may be the function's end itself.
    high = std::min(high, end);
    if (low >= high || high == allOnes) return std::nullopt;
    return std::make_pair(low, high);
}

// No two entries of a list hold at one address: where a map that runs
// backwards makes native ranges cross, an entry starts where the one before
// it ends. Entries with the same operations whose ranges then meet become
// one. Leaves the entries of `scratch.built` that stay in `scratch.kept`,
// in address order.
void withoutOverlaps(LocationRewriteScratch& scratch) {
    std::vector<BuiltEntry>& entries = scratch.built;
    // In address order, earlier entries first among equal starts; sorted by
    // position rather than with std::stable_sort, whose buffer falls back
    // silently when memory runs out.
    std::vector<std::pair<uint64_t, std::size_t>>& order = scratch.order;
    order.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) order.emplace_back(entries[i].lowPc, i);
    std::sort(order.begin(), order.end());
    // The entries kept, each changed in place.
    std::vector<std::size_t>& kept = scratch.kept;
    kept.clear();
    for (const auto& ordered : order) {
        BuiltEntry& entry = entries[ordered.second];
        if (!kept.empty()) {
            BuiltEntry& current = entries[kept.back()];
            entry.lowPc = std::max(entry.lowPc, current.highPc);
            if (entry.lowPc >= entry.highPc) continue;
            if (entry.lowPc == current.highPc && scratch.sameOperations(entry, current)) {
                current.highPc = entry.highPc;
                continue;
            }
        }
        kept.push_back(ordered.second);
    }
}

// The runs of `list`'s descriptions in store order, adjacent ones joined:
// the decoder lays a list's operations one after another.
void freedRuns(const LocationList& list, std::vector<OperationRun>& freed) {
    freed.clear();
    for (const LocationListEntry& entry : list) {
        if (!entry.ops.empty()) freed.push_back(entry.ops);
    }
    if (freed.size() < 2) return;
    std::sort(freed.begin(), freed.end(), [](const OperationRun& a, const OperationRun& b) {
        return a.chunk != b.chunk ? a.chunk < b.chunk : a.first < b.first;
    });
    std::size_t joined = 0;
    for (std::size_t i = 0; i < freed.size(); ++i) {
        OperationRun& last = freed[joined];
        if (i > 0 && last.chunk == freed[i].chunk && last.first + last.count == freed[i].first) {
            last.count += freed[i].count;
        } else {
            freed[i == 0 ? 0 : ++joined] = freed[i];
        }
    }
    freed.resize(freed.empty() ? 0 : joined + 1);
}

// Puts the kept entries into `list`, in storage of its exact size (the list
// stays in the model until the writer has read it). Their operations take
// the room of those they replace where they fit (no other list names a
// list's runs), else go after the unit's others.
void storeKept(LocationList& list, OperationStore& operations, LocationRewriteScratch& scratch) {
    std::vector<OperationRun>& freed = scratch.freed;
    freedRuns(list, freed);
    const std::size_t count = scratch.kept.size();
    if (list.capacity() != count) LocationList().swap(list);
    list.reserve(count);
    list.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const BuiltEntry& built = scratch.built[scratch.kept[i]];
        LocationListEntry& entry = list[i];
        entry.lowPc = built.lowPc;
        entry.highPc = built.highPc;
        const LocationOps ops(scratch.ops.data() + built.firstOp, built.opCount);
        const auto room = std::find_if(freed.begin(), freed.end(),
                                       [&](const OperationRun& run) { return run.count >= ops.size(); });
        if (ops.empty() || room == freed.end()) {
            entry.ops = operations.add(ops);
            continue;
        }
        entry.ops = operations.overwrite({room->chunk, room->first, static_cast<uint32_t>(ops.size())}, ops);
        room->first += static_cast<uint32_t>(ops.size());
        room->count -= static_cast<uint32_t>(ops.size());
    }
}

}  // namespace

namespace {

void rewriteLocation(Die& die, LocationRewriteScratch& scratch) {
    const FunctionRecord& record = *scratch.record;
    Attribute* location = die.findAttribute(DW_AT_location);
    if (location == nullptr) return;

    scratch.intervals.clear();
    const std::unique_ptr<LocationList> unconverted = asDescribed(die, location->locationList());
    const LocationList& described = unconverted ? *unconverted : location->locationList();
    const std::unique_ptr<LocationList> translated = EntryValueTranslator(record, die.unit).translate(described);
    const OperationStore& operations = die.unitOperations();
    locationPass(scratch, translated ? *translated : described, operations);
    const Attribute* segment = die.findAttribute(DW_AT_segment);
    if (segment != nullptr) {
        const LocationList& list = segment->segmentLocationList();
        const bool trivial = list.size() == 1 && list.front().ops.empty();
        if (!trivial) {
            segmentPass(scratch, list, operations, die.unit != nullptr && die.unit->producerKind == producerClang);
        }
    }

    // Positions translate relative to the unit's start.
    uint64_t unitLow = 0;
    if (die.unit != nullptr) {
        if (const Attribute* low = die.unit->root.findAttribute(DW_AT_low_pc)) unitLow = low->address;
    }
    const uint64_t delta = record.baseOffset - unitLow;
    // Where the function's native code ends: its largest native offset,
    // which is also where its DW_AT_high_pc is put.
    const uint64_t end = record.indexMap.largestValue() + delta;

    // Every interval's operations go one after another into one vector,
    // so that those that are dropped or merged cost no storage of their own.
    Operations& ops = scratch.ops;
    ops.clear();
    std::vector<BuiltEntry>& built = scratch.built;
    built.clear();
    for (const LocationInterval& interval : scratch.intervals.intervals()) {
        const std::size_t firstOp = ops.size();
        buildOperations(die, interval, ops);
        if (ops.size() == firstOp) continue;
        BuiltEntry entry{0, 0, firstOp, ops.size() - firstOp};
        if (interval.start != 0 || interval.effectiveEnd() != unboundedPosition) {
            const auto range = nativeRange(interval, record.indexMap, delta, end);
            if (!range) {
                ops.resize(firstOp);
                continue;
            }
            entry.lowPc = range->first;
            entry.highPc = range->second;
        }
        built.push_back(entry);
    }
    withoutOverlaps(scratch);
    // Without a unit there were no operations to build from, so none are kept.
    if (die.unit == nullptr) {
        location->locationList().clear();
        return;
    }
    storeKept(location->locationList(), die.unit->operations, scratch);
}

}  // namespace

void rewriteLocation(Die& die, const FunctionRecord& record) {
    LocationRewriteScratch scratch;
    scratch.startFunction(record);
    rewriteLocation(die, scratch);
}

SubtreeLocationRewriter::SubtreeLocationRewriter() : scratch_(std::make_unique<LocationRewriteScratch>()) {}

SubtreeLocationRewriter::~SubtreeLocationRewriter() = default;

void SubtreeLocationRewriter::rewrite(Die& die, const FunctionRecord& record) {
    scratch_->startFunction(record);
    // Children's subtrees first, then the child: an explicit stack of
    // (DIE, next child) frames keeps deep trees off the call stack.
    std::vector<std::pair<Die*, std::size_t>>& stack = stack_;
    stack.assign(1, {&die, 0});
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next < current->children.size()) {
            Die* child = current->children[next++];
            stack.emplace_back(child, 0);
            continue;
        }
        Die* done = current;
        stack.pop_back();
        if (done != &die) rewriteLocation(*done, *scratch_);
    }
}

void rewriteSubtreeLocations(Die& die, const FunctionRecord& record) { SubtreeLocationRewriter().rewrite(die, record); }

}  // namespace dwarf_info
