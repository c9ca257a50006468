#include "finalizer/function_record.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "common/errors.h"
#include "finalizer/finalizer_messages.h"

namespace finalizer_debug_info {

// Constructed when the library is loaded and never changed; only its address
// is of interest to the passes that compare against it.
const FunctionRecord emptyFunctionRecord(std::string(), 0xffffffffffffffffULL, 0);

FunctionRecord::FunctionRecord(std::string name_, uint64_t baseOffset_, uint32_t registerMapVersion_)
    : registerMap(registerMapVersion_),
      name(std::move(name_)),
      baseOffset(baseOffset_),
      registerMapVersion(registerMapVersion_) {}

void FunctionRecord::releaseRewriteMaps() {
    offsetMap = TranslationMap();
    indexMap = TranslationMap();
    registerMap = RegisterMap(registerMapVersion);
}

const TranslationMap* FunctionRecord::active() const {
    switch (activeMap) {
        case ActiveMap::offsetMap:
            return &offsetMap;
        case ActiveMap::indexMap:
            return &indexMap;
        case ActiveMap::none:
            break;
    }
    return nullptr;
}

uint64_t FunctionRecord::translateAddress(uint64_t address) const {
    const TranslationMap* map = active();
    if (map != nullptr && !map->empty()) {
        // The keys are 32-bit front-end positions: the search uses the low
        // half of the address, the fall-back below compares the whole of it.
        auto it = map->lower_bound(static_cast<uint32_t>(address));
        if (it != map->end()) return it->second;
        // Past the last mapped position: just after the last native
        // instruction, which is 8 bytes long.
        if (static_cast<uint64_t>(map->rbegin()->first) <= address) {
            return static_cast<uint64_t>(largestValue()) + 8;
        }
    }
    throw common::InputError(messages::noMatchingAddress);
}

int64_t FunctionRecord::largestKey() const {
    const TranslationMap* map = active();
    if (map == nullptr || map->empty()) return -1;
    return static_cast<int64_t>(map->rbegin()->first);
}

int64_t FunctionRecord::largestValue() const {
    const TranslationMap* map = active();
    if (map == nullptr || map->empty()) return -1;
    return static_cast<int64_t>(map->largestValue());
}

int64_t FunctionRecord::smallestValue() const {
    const TranslationMap* map = active();
    if (map == nullptr || map->empty()) return -1;
    return static_cast<int64_t>(map->smallestValue());
}

}  // namespace finalizer_debug_info
