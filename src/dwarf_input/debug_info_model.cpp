/*
 * Holds what a read unit's DIEs and attributes stand on: byte and operation stores that values
 * refer to by position, attribute copying and text access, child creation, and name lookup along
 * DIE references. Strings and blocks are runs in the unit's bytes and location expressions are
 * runs in its operations, so a run means something only together with the store that issued it.
 * Adding yields the run, finding turns it back into data. Because runs hold positions and not
 * pointers, they stay valid when a store grows or is copied whole.
 */
#include "dwarf_input/debug_info_model.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include <dwarf.h>

#include "common/errors.h"
#include "dwarf_input/dwarf_messages.h"

namespace dwarf_info {

// Appending may move the whole buffer, so pointers from find and views from text hold only until
// the next add. The source must not lie in this same buffer.
ByteRun UnitBytes::add(const void* bytes, std::size_t length) {
    const std::size_t offset = bytes_.size();
    // Offset plus length stays below ByteRun::none. Testing the length first keeps the subtraction
    // from wrapping.
    if (length >= ByteRun::none || offset >= ByteRun::none - length) throw common::InputError(messages::unitBytesFull);
    const auto* first = static_cast<const unsigned char*>(bytes);
    bytes_.insert(bytes_.end(), first, first + length);
    return ByteRun{static_cast<uint32_t>(offset), static_cast<uint32_t>(length)};
}

// The lists are cloned, but the block still names the same unit's bytes and referencedDie the same
// DIE; a copy meant for another unit needs its references repointed, as copyUnit does. A field
// added to the class must be added here too.
Attribute::Attribute(const Attribute& other)
    : code(other.code),
      form(other.form),
      directForm(other.directForm),
      formClass(other.formClass),
      flag(other.flag),
      address(other.address),
      unsignedValue(other.unsignedValue),
      signedValue(other.signedValue),
      block(other.block),
      referencedDie(other.referencedDie),
      lists_(other.lists_ ? std::make_unique<AttributeLists>(*other.lists_) : nullptr) {}

Attribute& Attribute::operator=(const Attribute& other) {
    // The temporary selects the move assignment, so this does not call itself, and a copy that
    // throws leaves the target as it was.
    if (this != &other) *this = Attribute(other);
    return *this;
}

std::string_view Attribute::text(const UnitBytes& bytes) const {
    if (formClass != classString) return {};
    const unsigned char* first = bytes.find(block);
    return first != nullptr ? std::string_view(reinterpret_cast<const char*>(first), block.length) : std::string_view();
}

// The old text's bytes stay in the store, and code and form are left for the caller to set.
void Attribute::setText(UnitBytes& bytes, std::string_view value) {
    formClass = classString;
    block = bytes.add(value.data(), value.size());
}

AttributeLists& Attribute::lists() {
    if (!lists_) lists_ = std::make_unique<AttributeLists>();
    return *lists_;
}

// Reading an attribute without lists allocates nothing: all such attributes share one empty
// object.
const AttributeLists& Attribute::constLists() const {
    static const AttributeLists none;
    return lists_ ? *lists_ : none;
}

const unsigned char* UnitBytes::find(uint64_t offset, uint64_t length) const {
    // Written without offset + length, which could wrap. With 10 bytes held, offset 8 and length 3
    // fail since 3 > 2, while offset 10 and length 0 are found.
    if (offset > bytes_.size() || length > bytes_.size() - offset) return nullptr;
    // data() of an empty vector may be null; an empty run is still found.
    static const unsigned char nothing = 0;
    return bytes_.empty() ? &nothing : bytes_.data() + offset;
}

// The child joins its parent's children but not allDies, which the caller fills in the order it
// wants.
Die& CompilationUnit::addChild(Die& parent) {
    Die& child = *dies_.take(1);
    child.unit = this;
    child.attributes.bind(attributes_);
    child.parent = &parent;
    parent.children.push_back(&child);
    return child;
}

// With duplicate codes the first attribute wins.
const Attribute* Die::findAttribute(uint16_t code) const {
    for (const Attribute& attribute : attributes) {
        if (attribute.code == code) return &attribute;
    }
    return nullptr;
}

Attribute* Die::findAttribute(uint16_t code) {
    return const_cast<Attribute*>(static_cast<const Die*>(this)->findAttribute(code));
}

std::string_view Die::attributeString(uint16_t code) const {
    const Attribute* attribute = findAttribute(code);
    return attribute != nullptr ? text(*attribute) : std::string_view();
}

namespace {

// The DIE that names `die` when it has no name of its own: the declaration
// it completes, else the abstract instance it is a concrete copy of (clang's
// out-of-line copies of inlined functions carry no name themselves).
const Die* namingDie(const Die& die) {
    // The order gives the specification precedence; a reference not resolved to a DIE is passed
    // over.
    for (uint16_t code : {uint16_t(DW_AT_specification), uint16_t(DW_AT_abstract_origin)}) {
        const Attribute* reference = die.findAttribute(code);
        if (reference != nullptr && reference->referencedDie != nullptr) return reference->referencedDie;
    }
    return nullptr;
}

}  // namespace

std::string Die::linkageName() const {
    // DW_AT_specification and DW_AT_abstract_origin chains are followed
    // iteratively; a chain that comes back to a DIE already seen falls
    // through to DW_AT_name there. Chains are short: the DIEs seen are kept
    // in a list, and only a long chain (hostile input) moves them into a set.
    constexpr std::size_t listLimit = 16;
    std::vector<const Die*> seenList;
    std::unordered_set<const Die*> seenSet;
    auto seen = [&](const Die* die) {
        if (seenSet.empty()) return std::find(seenList.begin(), seenList.end(), die) != seenList.end();
        return seenSet.count(die) != 0;
    };
    auto remember = [&](const Die* die) {
        if (seenSet.empty() && seenList.size() < listLimit) {
            seenList.push_back(die);
            return;
        }
        // The set being empty means the list is still in use, so the seventeenth DIE first moves
        // the 16 listed ones over.
        if (seenSet.empty()) seenSet.insert(seenList.begin(), seenList.end());
        seenSet.insert(die);
    };
    const Die* die = this;
    for (;;) {
        // DWARF 4 names the attribute DW_AT_linkage_name; earlier producers
        // wrote the vendor one.
        for (uint16_t code : {uint16_t(DW_AT_linkage_name), uint16_t(DW_AT_MIPS_linkage_name)}) {
            if (const Attribute* linkage = die->findAttribute(code)) return std::string(die->text(*linkage));
        }
        const Die* next = namingDie(*die);
        if (next == nullptr) break;
        // Remembered before the test, so a DIE that names itself also ends the walk. For A to B to
        // A, the loop stops at B and B's DW_AT_name is used.
        remember(die);
        if (seen(next)) break;
        die = next;
    }
    return std::string(die->attributeString(DW_AT_name));
}

const UnitBytes& Die::unitBytes() const {
    static const UnitBytes none;
    return unit != nullptr ? unit->bytes : none;
}

const OperationStore& Die::unitOperations() const {
    static const OperationStore none;
    return unit != nullptr ? unit->operations : none;
}

// Chunks keep their order and capacity, so a run of the original names the same operations in the
// copy.
OperationStore::OperationStore(const OperationStore& other) {
    chunks_.reserve(other.chunks_.size());
    for (const Chunk& chunk : other.chunks_) {
        Chunk& copy = chunks_.emplace_back();
        copy.ops = std::make_unique<LocationOp[]>(chunk.capacity);
        std::copy(chunk.ops.get(), chunk.ops.get() + chunk.used, copy.ops.get());
        copy.capacity = chunk.capacity;
        copy.used = chunk.used;
    }
}

OperationStore& OperationStore::operator=(const OperationStore& other) {
    if (this != &other) *this = OperationStore(other);
    return *this;
}

OperationRun OperationStore::add(LocationOps ops) {
    if (ops.empty()) return {};
    constexpr std::size_t largestChunk = 4096;
    if (ops.size() >= ByteRun::none) throw common::InputError(messages::unitOperationsFull);
    const auto count = static_cast<uint32_t>(ops.size());
    // A run never spans chunks, and only the last chunk is tried. With capacity 8 and 6 used, 3
    // operations open a new chunk and the 2 free places stay unused.
    if (chunks_.empty() || chunks_.back().capacity - chunks_.back().used < count) {
        if (chunks_.size() >= ByteRun::none) throw common::InputError(messages::unitOperationsFull);
        const auto capacity =
            static_cast<uint32_t>(nextChunkSize(chunks_.empty() ? 0 : chunks_.back().capacity, count, largestChunk));
        // Made before it joins, so that a failed allocation leaves the store as it was.
        std::unique_ptr<LocationOp[]> storage = std::make_unique<LocationOp[]>(capacity);
        chunks_.push_back(Chunk{std::move(storage), capacity, 0});
    }
    Chunk& chunk = chunks_.back();
    std::copy(ops.begin(), ops.end(), chunk.ops.get() + chunk.used);
    const OperationRun run{static_cast<uint32_t>(chunks_.size() - 1), chunk.used, count};
    chunk.used += count;
    return run;
}

// Rebuilds the unit's store from the runs its attributes name in `from`, dropping the rest. Each
// entry's run is replaced by one in the new store, so a second call must not pass the old `from`.
// `from` may be the unit's own store, which is replaced only at the end.
void keepNamedOperations(CompilationUnit& unit, const OperationStore& from) {
    OperationStore kept;
    for (Die* die : unit.allDies) {
        for (Attribute& attribute : die->attributes) {
            if (!attribute.holdsLists()) continue;
            for (LocationList* list : {&attribute.locationList(), &attribute.segmentLocationList()}) {
                for (LocationListEntry& entry : *list) entry.ops = kept.add(from.find(entry.ops));
            }
        }
    }
    unit.operations = std::move(kept);
}

OperationRun OperationStore::overwrite(OperationRun run, LocationOps ops) {
    // The run's own count is compared as well: a run of count 3 that find gives back as empty
    // would otherwise match empty operations.
    if (find(run).size() != ops.size() || ops.size() != run.count) {
        throw std::logic_error("Operations overwrite a run of another length.");
    }
    // An empty run may come from a store without chunks, so no chunk is indexed for it.
    if (!ops.empty()) std::copy(ops.begin(), ops.end(), chunks_[run.chunk].ops.get() + run.first);
    return run;
}


}  // namespace dwarf_info
