#include <iterator>
#include <stdexcept>
#include <vector>

#include "common/errors.h"
#include "dwarf_output/call_frame_generator.h"
#include "finalizer/finalizer_reader.h"
#include "fuzz_targets.h"

namespace fuzz_targets {
namespace {

using finalizer_debug_info::ActiveMap;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::TranslationMap;

bool translationFails(const FunctionRecord& record, uint64_t address) {
    try {
        record.translateAddress(address);
    } catch (const common::InputError&) {
        return true;
    }
    return false;
}

void checkEmptyMap(const FunctionRecord& record) {
    check(record.largestKey() == -1 && record.largestValue() == -1 && record.smallestValue() == -1,
          "an empty map has extremes");
    for (uint64_t address : {uint64_t{0}, uint64_t{1} << 32, ~uint64_t{0}}) {
        check(translationFails(record, address), "an empty map translates an address");
    }
}

void checkTranslation(const FunctionRecord& record, const TranslationMap& map) {
    const uint32_t lastKey = map.rbegin()->first;
    check(record.largestKey() == static_cast<int64_t>(lastKey), "largestKey is not the last key");
    const int64_t largest = record.largestValue();
    const int64_t smallest = record.smallestValue();
    check(smallest >= 0 && smallest <= largest, "smallestValue exceeds largestValue");

    // A key translates to its own value, also with bits above the low 32
    // (the search uses the low half only). Enough keys to reach the odd
    // ones without making a large map slow.
    std::size_t checked = 0;
    for (auto it = map.begin(); it != map.end() && checked < 64; ++it, ++checked) {
        check(record.translateAddress(it->first) == it->second, "a key does not translate to its value");
        check(record.translateAddress((uint64_t{1} << 32) | it->first) == it->second,
              "the high half of an address changes the lookup");
        // The position below a key that is not itself a key (below the first
        // key there is none).
        const bool freeBelow = it == map.begin() || std::prev(it)->first + 1 < it->first;
        if (it->first != 0 && freeBelow) {
            check(record.translateAddress(it->first - 1) == it->second,
                  "a position between keys does not take the next key");
        }
    }
    const auto pastTheEnd = static_cast<uint64_t>(largest) + 8;
    if (lastKey != UINT32_MAX) {
        check(record.translateAddress(uint64_t{lastKey} + 1) == pastTheEnd,
              "a position past the last key is not 8 past the largest value");
    }
    check(record.translateAddress(~uint64_t{0}) == (lastKey == UINT32_MAX ? map.rbegin()->second : pastTheEnd),
          "the largest address translates wrongly");
}

void exerciseRecord(FunctionRecord& record) {
    for (ActiveMap active : {ActiveMap::none, ActiveMap::offsetMap, ActiveMap::indexMap}) {
        record.activeMap = active;
        const TranslationMap* map = record.active();
        if (map == nullptr || map->empty()) {
            checkEmptyMap(record);
        } else {
            checkTranslation(record, *map);
        }
    }

    for (const auto& [name, entries] : record.registerMap.entries()) {
        check(record.registerMap.lookup(name) == &entries, "a name of the map is not found");
    }
    // The built-in names, both temporary numberings, the special range and
    // its edges, and the far end of the register numbers.
    for (uint64_t reg : {uint64_t{16}, uint64_t{73728}, uint64_t{73743}, uint64_t{73744}, uint64_t{74744},
                         uint64_t{74745}, uint64_t{74999}, uint64_t{75000}, ~uint64_t{0}}) {
        (void)record.registerMap.lookupRegister(reg, record.registerMapVersion);
        (void)record.registerMap.lookupRegister(reg, 0);
    }
    check(record.registerMap.lookupRegister(16, record.registerMapVersion) != nullptr,
          "the built-in V16 entry is missing");

    uint64_t end = 0;
    (void)cfi::Generator::fdeInstructionBytes(record, &end);
    (void)cfi::Generator::returnAddressRegister(record);
}

}  // namespace

void runFinalizer(const uint8_t* data, std::size_t size) {
    finalizer_debug_info::FunctionRecordList records;
    try {
        finalizer_debug_info::parseFinalizerDebugInfo(data, size, records, 31);
    } catch (const std::exception&) {
        // The records of the blocks before the failure are complete and stay
        // usable; look at them all the same.
    }
    for (FunctionRecord& record : records) {
        check(record.registerMapVersion == 31, "a record lost its register-map version");
        exerciseRecord(record);
        FunctionRecord copy = record;
        check(copy.active() != record.active() || copy.active() == nullptr, "a copy translates through the original");
    }
}

}  // namespace fuzz_targets
