#include "dwarf_input/location_rewriter.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <utility>
#include <vector>

#include <dwarf.h>

#include "dwarf_input/location_builders.h"
#include "dwarf_input/location_intervals.h"
#include "dwarf_input/location_operations.h"

namespace dwarf_info {

namespace {

using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::RegisterMap;
using finalizer_debug_info::TranslationMap;
using RegisterEntryPointer = std::shared_ptr<const RegisterMap::Entry>;

// Native instructions are 8 bytes long: a range ends 8 past the start of
// its last instruction, and two ranges 8 apart are adjacent.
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

// The register-map entries over `bounds`, split at every entry's own bounds
// and each piece given the last entry that holds over it, in ascending
// order: what setting them over the intervals one by one in their order
// leaves, splits included. Sorted once, so that a register held over many
// ranges costs n log n, and set in ascending order, so that each piece is
// split off near the end of the interval list.
std::vector<HeldPiece> heldPieces(const RegisterMap::EntryList& entries, const Span& bounds) {
    std::vector<HeldPiece> held;
    std::vector<uint64_t> points;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Span span = Span::of(entries[i].start, entries[i].end).within(bounds);
        if (span.empty()) continue;
        held.push_back({span, i});
        points.push_back(span.start);
        points.push_back(span.end);
    }
    std::sort(points.begin(), points.end());
    points.erase(std::unique(points.begin(), points.end()), points.end());
    std::stable_sort(held.begin(), held.end(),
                     [](const HeldPiece& a, const HeldPiece& b) { return a.span.start < b.span.start; });
    // The entries holding at a point, the last one on top; those that end
    // before it leave the top lazily.
    std::priority_queue<std::pair<std::size_t, uint64_t>> active;
    std::vector<HeldPiece> pieces;
    std::size_t next = 0;
    for (std::size_t p = 0; p + 1 < points.size(); ++p) {
        for (; next < held.size() && held[next].span.start <= points[p]; ++next) {
            active.push({held[next].entry, held[next].span.end});
        }
        while (!active.empty() && active.top().second <= points[p]) active.pop();
        if (!active.empty()) pieces.push_back({{points[p], points[p + 1]}, active.top().first});
    }
    return pieces;
}

// Records where the finalizer keeps the register the entry's first
// operation names, over the entry's own bounds only: the register map's
// entries there, or the need for one when it has none.
void applyRegisterEntries(LocationIntervalList& intervals, const LocationListEntry& entry, Target target,
                          const FunctionRecord& record) {
    auto needsRegister = [target](bool value) {
        return [target, value](LocationInterval& i) {
            (target == Target::location ? i.locationNeedsRegister : i.segmentNeedsRegister) = value;
        };
    };
    const std::optional<uint64_t> reg = operationRegister(entry.ops.front());
    if (!reg) {
        intervals.setOver(entry.lowPc, entry.highPc, needsRegister(false));
        return;
    }
    const RegisterMap::EntryList* found = record.registerMap.lookupRegister(*reg, record.registerMapVersion);
    if (found == nullptr) {
        intervals.setOver(entry.lowPc, entry.highPc, needsRegister(true));
        return;
    }
    std::vector<RegisterEntryPointer> shared(found->size());
    for (const HeldPiece& piece : heldPieces(*found, Span::of(entry.lowPc, entry.highPc))) {
        RegisterEntryPointer& pointer = shared[piece.entry];
        if (!pointer) pointer = std::make_shared<const RegisterMap::Entry>((*found)[piece.entry]);
        intervals.setOver(piece.span.start, piece.span.end, [&](LocationInterval& i) {
            (target == Target::location ? i.locationRegister : i.segmentRegister) = pointer;
        });
    }
}

// A description bounded to no code holds nowhere (the reader keeps none;
// models built otherwise may).
bool holdsNowhere(const LocationListEntry& entry) {
    return (entry.lowPc != 0 || entry.highPc != 0) && entry.lowPc >= entry.highPc;
}

void locationPass(LocationIntervalList& intervals, const LocationList& list, const FunctionRecord& record) {
    for (const LocationListEntry& entry : list) {
        if (holdsNowhere(entry)) continue;
        const auto shared = std::make_shared<const LocationListEntry>(entry);
        // A later description replaces an earlier one where both hold, the
        // earlier one's register with it.
        intervals.setOver(entry.lowPc, entry.highPc, [&](LocationInterval& i) {
            i.location = shared;
            i.locationRegister.reset();
            i.locationNeedsRegister = true;
        });
        if (entry.ops.empty()) continue;
        applyRegisterEntries(intervals, entry, Target::location, record);
    }
}

void segmentPass(LocationIntervalList& intervals, const LocationList& list, const FunctionRecord& record,
                 bool isClang) {
    for (const LocationListEntry& entry : list) {
        if (holdsNowhere(entry)) continue;
        const auto shared = std::make_shared<const LocationListEntry>(entry);
        intervals.setOver(entry.lowPc, entry.highPc, [&](LocationInterval& i) {
            i.segmentLocation = shared;
            i.segmentRegister.reset();
            i.segmentNeedsRegister = true;
        });
        // clang's segments are constants: there is no register to find.
        if (isClang) {
            intervals.setOver(entry.lowPc, entry.highPc, [](LocationInterval& i) { i.segmentNeedsRegister = false; });
            continue;
        }
        if (entry.ops.empty()) continue;
        applyRegisterEntries(intervals, entry, Target::segment, record);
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
// the function was entered. The new expressions live with the unit, beside
// the blocks the reader made.
class EntryValueTranslator {
public:
    EntryValueTranslator(const FunctionRecord& record, CompilationUnit* unit) : record_(record), unit_(unit) {}

    // The list with every entry value translated; a description with one
    // that cannot be is left without operations, so that it still replaces
    // what an earlier one said over its bounds and holds nothing itself.
    // Null when the list has no entry value.
    std::unique_ptr<LocationList> translate(const LocationList& list) {
        const bool any = std::any_of(list.begin(), list.end(), [](const LocationListEntry& entry) {
            return std::any_of(entry.ops.begin(), entry.ops.end(), isEntryValue);
        });
        if (!any) return nullptr;
        auto translated = std::make_unique<LocationList>(list);
        for (LocationListEntry& entry : *translated) {
            for (LocationOp& op : entry.ops) {
                if (isEntryValue(op) && !translate(op)) {
                    entry.ops.clear();
                    break;
                }
            }
        }
        return translated;
    }

private:
    bool translate(LocationOp& op) {
        const std::optional<uint64_t> frontEnd = entryValueRegister(op);
        if (!frontEnd || unit_ == nullptr) return false;
        const std::optional<uint16_t> held = registerAtEntry(record_, *frontEnd);
        if (!held) return false;
        const ReadBlock*& block = blocks_[*held];
        if (block == nullptr) block = &makeBlock(*held);
        op.operand1 = block->block.bl_len;
        op.operand2 = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(block->bytes));
        return true;
    }

    // DW_OP_regx with the register as ULEB128: at most 4 bytes.
    const ReadBlock& makeBlock(uint16_t reg) {
        ReadBlock& made = unit_->readBlocks.emplace_back();
        std::size_t length = 0;
        made.bytes[length++] = DW_OP_regx;
        uint64_t rest = reg;
        do {
            const auto byte = static_cast<unsigned char>(rest & 0x7f);
            rest >>= 7;
            made.bytes[length++] = rest != 0 ? (byte | 0x80) : byte;
        } while (rest != 0);
        made.block.bl_len = length;
        made.block.bl_data = made.bytes;
        return made;
    }

    const FunctionRecord& record_;
    CompilationUnit* unit_;
    // One expression per register, so that equal descriptions stay equal.
    std::map<uint16_t, const ReadBlock*> blocks_;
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

Operations buildOperations(const Die& die, const LocationInterval& interval) {
    if (!interval.location) return {};
    if (interval.locationNeedsRegister && !interval.locationRegister) return {};
    if (!interval.segmentLocation) {
        return interval.inMemory() ? buildMemoryLocation(interval) : buildRegisterLocation(interval);
    }
    if (!interval.segmentRegister && interval.segmentNeedsRegister) return {};
    const bool isClang = die.unit != nullptr && die.unit->producerKind == producerClang;
    const Die* type = variableType(die);
    if (type != nullptr && (type->tag == DW_TAG_pointer_type || type->tag == DW_TAG_reference_type)) {
        return isClang ? buildClangPointerLocation(interval) : buildPointerLocation(interval);
    }
    return isSampler(die) ? buildSamplerLocation(interval) : buildSegmentedLocation(interval);
}

// Where the function's native code ends: its largest native offset, which
// is also where its DW_AT_high_pc is put.
uint64_t nativeEnd(const TranslationMap& map) {
    uint64_t largest = 0;
    for (const auto& [key, value] : map) largest = std::max(largest, value);
    return largest;
}

// The native range of a front-end interval, through the record's index map
// whatever map translates addresses; none when it comes out empty. An
// interval that starts past the last key holds no native code; one that
// ends past it runs to the function's native end, `end` (delta added).
std::optional<std::pair<uint64_t, uint64_t>> nativeRange(const LocationInterval& interval, const TranslationMap& map,
                                                         uint64_t delta, uint64_t end) {
    const auto first = map.lower_bound(static_cast<uint32_t>(interval.start));
    if (first == map.end()) return std::nullopt;
    const uint64_t low = first->second + delta;
    const auto last = map.lower_bound(static_cast<uint32_t>(interval.end) - 1);
    uint64_t high = last != map.end() ? last->second + instructionSize + delta : end;
    if (low > high) high = low + instructionSize;
    // Never past the function's own native end: the key an interval's last
    // position rounds up to may be the function's end itself.
    high = std::min(high, end);
    if (low >= high || high == allOnes) return std::nullopt;
    return std::make_pair(low, high);
}

// Entries with the same operations whose ranges follow each other at one
// instruction's distance become one.
LocationList mergeAdjacent(LocationList entries) {
    LocationList merged;
    for (LocationListEntry& entry : entries) {
        if (!merged.empty()) {
            LocationListEntry& current = merged.back();
            if (entry.ops == current.ops && entry.lowPc == current.highPc + instructionSize) {
                current.highPc = entry.highPc;
                continue;
            }
        }
        merged.push_back(std::move(entry));
    }
    return merged;
}

}  // namespace

void rewriteLocation(Die& die, const FunctionRecord& record) {
    Attribute* location = die.findAttribute(DW_AT_location);
    if (location == nullptr) return;

    LocationIntervalList intervals;
    const std::unique_ptr<LocationList> translated =
        EntryValueTranslator(record, die.unit).translate(location->locationList);
    locationPass(intervals, translated ? *translated : location->locationList, record);
    const Attribute* segment = die.findAttribute(DW_AT_segment);
    if (segment != nullptr) {
        const LocationList& list = segment->segmentLocationList;
        const bool trivial = list.size() == 1 && list.front().ops.empty();
        if (!trivial) segmentPass(intervals, list, record, die.unit != nullptr && die.unit->producerKind == producerClang);
    }

    // Positions translate relative to the unit's start.
    uint64_t unitLow = 0;
    if (die.unit != nullptr) {
        if (const Attribute* low = die.unit->root.findAttribute(DW_AT_low_pc)) unitLow = low->address;
    }
    const uint64_t delta = record.baseOffset - unitLow;
    // Once per variable: the map is walked whole to find it.
    const uint64_t end = nativeEnd(record.indexMap) + delta;

    LocationList entries;
    for (const LocationInterval& interval : intervals.intervals()) {
        Operations ops = buildOperations(die, interval);
        if (ops.empty()) continue;
        LocationListEntry entry;
        entry.ops = std::move(ops);
        if (interval.start != 0 || interval.effectiveEnd() != unboundedPosition) {
            const auto range = nativeRange(interval, record.indexMap, delta, end);
            if (!range) continue;
            entry.lowPc = range->first;
            entry.highPc = range->second;
        }
        entries.push_back(std::move(entry));
    }
    location->locationList = mergeAdjacent(std::move(entries));
}

void rewriteSubtreeLocations(Die& die, const FunctionRecord& record) {
    // Children's subtrees first, then the child: an explicit stack of
    // (DIE, next child) frames keeps deep trees off the call stack.
    std::vector<std::pair<Die*, std::size_t>> stack{{&die, 0}};
    while (!stack.empty()) {
        auto& [current, next] = stack.back();
        if (next < current->children.size()) {
            Die* child = current->children[next++].get();
            stack.emplace_back(child, 0);
            continue;
        }
        Die* done = current;
        stack.pop_back();
        if (done != &die) rewriteLocation(*done, record);
    }
}

}  // namespace dwarf_info
