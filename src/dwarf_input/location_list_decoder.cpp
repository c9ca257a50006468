#include "dwarf_input/location_list_decoder.h"

#include <algorithm>
#include <utility>

#include <dwarf.h>

#include "dwarf_input/dwarf_exceptions.h"
#include "dwarf_input/dwarf_messages.h"

namespace dwarf_info {

namespace {

constexpr const char* listTruncated = "Location list runs past its section.";
constexpr const char* listOffsetPast = "Location list lies past its section.";

// The bounds of a description that holds over no code: empty, and unlike
// [0, 0) not valid everywhere.
constexpr uint64_t noCode = ~uint64_t(0);

// The positions [low, high) of a description over the front-end addresses
// [begin, end); none when it covers no position of the function. A
// description over position 0 alone would read as valid everywhere, which
// the bounds [0, 0) of a non-empty range can never be.
std::optional<std::pair<uint64_t, uint64_t>> descriptionBounds(uint64_t begin, uint64_t end,
                                                               const PositionOrigin& origin) {
    if (begin >= end) return std::nullopt;
    if (!origin.inFunction) return std::make_pair(begin, end);
    if (end <= origin.low) return std::nullopt;
    return std::make_pair(std::max(begin, origin.low) - origin.low, end - origin.low);
}

// A list's cursor from `offset` of its section to the section's end.
LocationCursor listCursor(const SectionSpan& section, bool unviewable, uint64_t offset) {
    if (unviewable) refuseLocation("Location list section cannot be read.");
    if (section.data == nullptr || offset >= section.size) refuseLocation(listOffsetPast);
    return LocationCursor(section.data + offset, static_cast<std::size_t>(section.size - offset), listTruncated);
}

class ListDecoder {
public:
    ListDecoder(const LocationSections& sections, const LocationUnit& unit, const PositionOrigin& origin,
                UnitBytes& bytes, OperationStore& operations, LocationScratch& scratch)
        : unit_(unit),
          origin_(origin),
          bytes_(bytes),
          operations_(operations),
          addresses_(sections.addrUnviewable ? SectionSpan{} : sections.addr, unit),
          entries_(scratch.entries),
          defaults_(scratch.defaults),
          ops_(scratch.ops) {
        entries_.clear();
        defaults_.clear();
    }

    void expression(const unsigned char* data, uint64_t length) { decode(add(entries_), data, length); }

    // .debug_loc: address pairs relative to the base address, a base
    // address selection (all-ones start) naming a new one, a zero pair
    // ending the list.
    void locList(LocationCursor& list) {
        const unsigned size = unit_.addressSize;
        const uint64_t selection = size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
        uint64_t base = unit_.baseAddress;
        for (bool first = true;; first = false) {
            const uint64_t low = list.fixed(size);
            const uint64_t high = list.fixed(size);
            // A list without entries has always been refused, with no
            // reason given.
            if (low == 0 && high == 0 && first) throw BadDwarf(messages::unhandled);
            if (low == 0 && high == 0) return;
            if (low == selection) {
                // It moves the bounds of the entries after it only: it
                // holds over no code, and must not read as valid everywhere.
                LocationListEntry& entry = add(entries_);
                entry.lowPc = entry.highPc = noCode;
                base = high;
                continue;
            }
            const uint64_t length = list.fixed(2);
            const unsigned char* expression = list.take(length);
            described(low + base, high + base, expression, length);
        }
    }

    // .debug_loclists: entries of DW_LLE kinds through DW_LLE_end_of_list.
    void locLists(LocationCursor& list) {
        uint64_t base = unit_.baseAddress;
        bool baseKnown = true;
        for (;;) {
            const uint8_t kind = list.u8();
            switch (kind) {
            case DW_LLE_end_of_list:
                return;
            case DW_LLE_base_addressx:
                baseKnown = addresses_.find(list.uleb(), base);
                break;
            case DW_LLE_base_address:
                base = list.fixed(unit_.addressSize);
                baseKnown = true;
                break;
            case DW_LLE_startx_endx: {
                uint64_t low = 0;
                uint64_t high = 0;
                const bool lowKnown = addresses_.find(list.uleb(), low);
                const bool highKnown = addresses_.find(list.uleb(), high);
                indexed(lowKnown && highKnown, low, high, list);
                break;
            }
            case DW_LLE_startx_length: {
                uint64_t low = 0;
                const bool known = addresses_.find(list.uleb(), low);
                const uint64_t length = list.uleb();
                indexed(known, low, low + length, list);
                break;
            }
            case DW_LLE_offset_pair: {
                const uint64_t low = list.uleb();
                const uint64_t high = list.uleb();
                indexed(baseKnown, base + low, base + high, list);
                break;
            }
            case DW_LLE_default_location: {
                // Where no other description holds: first, so that every
                // other one replaces it over its own bounds.
                const uint64_t length = list.uleb();
                const unsigned char* expression = list.take(length);
                decode(add(defaults_), expression, length);
                break;
            }
            case DW_LLE_start_end: {
                const uint64_t low = list.fixed(unit_.addressSize);
                const uint64_t high = list.fixed(unit_.addressSize);
                indexed(true, low, high, list);
                break;
            }
            case DW_LLE_start_length: {
                const uint64_t low = list.fixed(unit_.addressSize);
                const uint64_t length = list.uleb();
                indexed(true, low, low + length, list);
                break;
            }
            default:
                refuseLocation("Location list entry of no known kind.");
            }
        }
    }

    // Defaults first, each entry moved once into a list of its size.
    void finish(LocationList& target) {
        LocationList list;
        list.reserve(defaults_.size() + entries_.size());
        for (LocationListEntry& entry : defaults_) list.push_back(std::move(entry));
        for (LocationListEntry& entry : entries_) list.push_back(std::move(entry));
        target = std::move(list);
    }

private:
    LocationListEntry& add(LocationList& list) { return list.emplace_back(); }

    void decode(LocationListEntry& entry, const unsigned char* expression, uint64_t length) {
        ops_.clear();
        decodeLocationExpression(expression, static_cast<std::size_t>(length), unit_, addresses_, &bytes_, ops_);
        entry.ops = operations_.add(ops_);
    }
    // The expression of an entry that holds nowhere must still decode, but
    // nothing of it is kept: neither its blocks nor the addresses it names.
    void check(const unsigned char* expression, uint64_t length) {
        ops_.clear();
        decodeLocationExpression(expression, static_cast<std::size_t>(length), unit_, addresses_, nullptr, ops_);
    }

    // An entry with its expression after its bounds; without its
    // .debug_addr the bounds are unknown, and one over no code holds
    // nowhere. Its expression is decoded all the same.
    void indexed(bool known, uint64_t low, uint64_t high, LocationCursor& list) {
        const uint64_t length = list.uleb();
        const unsigned char* expression = list.take(length);
        if (known) {
            described(low, high, expression, length);
        } else {
            check(expression, length);
        }
    }

    void described(uint64_t low, uint64_t high, const unsigned char* expression, uint64_t length) {
        const auto bounds = descriptionBounds(low, high, origin_);
        if (!bounds) {
            check(expression, length);
            return;
        }
        LocationListEntry& entry = add(entries_);
        entry.lowPc = bounds->first;
        entry.highPc = bounds->second;
        decode(entry, expression, length);
    }

    const LocationUnit& unit_;
    const PositionOrigin& origin_;
    UnitBytes& bytes_;
    OperationStore& operations_;
    AddressSection addresses_;
    LocationList& entries_;
    LocationList& defaults_;
    std::vector<LocationOp>& ops_;
};

}  // namespace

std::optional<uint64_t> decodeLocationList(const LocationSections& sections, const LocationUnit& unit,
                                           const LocationSource& source, const PositionOrigin& origin,
                                           UnitBytes& bytes, OperationStore& operations, LocationScratch& scratch,
                                           LocationList& target) {
    if (unit.addressSize == 0 || unit.addressSize > 8 || (unit.offsetSize != 4 && unit.offsetSize != 8)) {
        refuseLocation("Location of a unit with no known address or offset size.");
    }
    ListDecoder decoder(sections, unit, origin, bytes, operations, scratch);
    std::optional<uint64_t> listOffset;
    switch (source.kind) {
    case LocationSource::Kind::expression:
        decoder.expression(source.expression, source.value);
        break;
    case LocationSource::Kind::listOffset:
        if (unit.version < 5) {
            LocationCursor list = listCursor(sections.loc, sections.locUnviewable, source.value);
            decoder.locList(list);
            break;
        }
        listOffset = source.value;
        break;
    case LocationSource::Kind::listIndex: {
        if (unit.version < 5) refuseLocation("Location list index in a unit before DWARF 5.");
        // The offsets table at DW_AT_loclists_base, each entry counted
        // from the table's start.
        const uint64_t entry = unit.loclistsBase + source.value * unit.offsetSize;
        if (unit.loclistsBase > sections.loclists.size || source.value > sections.loclists.size / unit.offsetSize) {
            refuseLocation(listOffsetPast);
        }
        LocationCursor table = listCursor(sections.loclists, sections.loclistsUnviewable, entry);
        listOffset = unit.loclistsBase + table.fixed(unit.offsetSize);
        break;
    }
    }
    if (listOffset) {
        LocationCursor list = listCursor(sections.loclists, sections.loclistsUnviewable, *listOffset);
        decoder.locLists(list);
    }
    decoder.finish(target);
    return listOffset;
}

}  // namespace dwarf_info
