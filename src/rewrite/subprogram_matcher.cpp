#include "rewrite/subprogram_matcher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <dwarf.h>

namespace dwarf_info {

namespace {

using finalizer_debug_info::emptyFunctionRecord;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::FunctionRecordList;

// The finalizer writes '.', '@' and '?' of a function name as '_'.
std::string finalizerSpelling(std::string name) {
    std::replace(name.begin(), name.end(), '.', '_');
    std::replace(name.begin(), name.end(), '@', '_');
    std::replace(name.begin(), name.end(), '?', '_');
    return name;
}

// The names of records that match by prefix, in a trie: one walk down a
// subprogram's name meets every such name that begins it, so a lookup costs
// the length of the longest record name at most, however long the
// subprogram's name is. Each node keeps the first list position of the name
// that ends there.
class PrefixTrie {
public:
    void insert(const std::string& name, std::size_t position) {
        uint32_t node = 0;
        for (unsigned char byte : name) {
            auto [edge, added] = edges_.try_emplace(edgeKey(node, byte), static_cast<uint32_t>(first_.size()));
            if (added) first_.push_back(notFound);
            node = edge->second;
        }
        first_[node] = std::min(first_[node], position);
    }

    // The smallest position of a name that begins `name` (the empty name
    // included), notFound when none does.
    std::size_t firstPrefixOf(const std::string& name) const {
        uint32_t node = 0;
        std::size_t best = first_[node];
        for (unsigned char byte : name) {
            auto edge = edges_.find(edgeKey(node, byte));
            if (edge == edges_.end()) break;
            node = edge->second;
            best = std::min(best, first_[node]);
        }
        return best;
    }

    bool empty() const { return edges_.empty() && first_[0] == notFound; }

    static constexpr std::size_t notFound = static_cast<std::size_t>(-1);

private:
    static uint64_t edgeKey(uint32_t node, unsigned char byte) { return uint64_t{node} << 8 | byte; }

    std::vector<std::size_t> first_{notFound};  // node 0 is the empty name
    std::unordered_map<uint64_t, uint32_t> edges_;
};

// Finds, for a subprogram name, the first record in list order that matches
// it. A record takes part only with a non-empty map in force. Vardo C names
// a function with base offset 0 by a prefix of its subprograms' names; every
// other record must equal the name. Rather than trying each record per
// subprogram, the exact names are hashed once and the prefix names put in a
// trie, each with its first position: the answer is the smaller of the
// exact name's position and those of the name's prefixes.
class RecordFinder {
public:
    RecordFinder(const FunctionRecordList& functions, bool isVardoProducer) : functions_(functions) {
        for (std::size_t i = 0; i < functions.size(); ++i) {
            const FunctionRecord& record = functions[i];
            const finalizer_debug_info::TranslationMap* map = record.active();
            if (map == nullptr || map->empty()) continue;
            if (isVardoProducer && record.baseOffset == 0) {
                prefixes_.insert(record.name, i);
            } else {
                exact_.emplace(record.name, i);  // keeps the first position of a name
            }
        }
    }

    const FunctionRecord* find(const std::string& linkageName) const { return findSpelled(finalizerSpelling(linkageName)); }

    // `name` in the finalizer's spelling already.
    const FunctionRecord* findSpelled(const std::string& name) const {
        std::size_t best = PrefixTrie::notFound;
        if (auto it = exact_.find(name); it != exact_.end()) best = it->second;
        if (!prefixes_.empty()) best = std::min(best, prefixes_.firstPrefixOf(name));
        return best == PrefixTrie::notFound ? nullptr : &functions_[best];
    }

private:
    const FunctionRecordList& functions_;
    std::unordered_map<std::string, std::size_t> exact_;
    PrefixTrie prefixes_;
};

// The abstract instance of an inlined function (DWARF 4, 3.3.8.1): it holds
// the name and declarations, but the code is in its concrete copies, which
// name themselves through it and are the ones to match.
bool isAbstractInstance(const Die& die) {
    const Attribute* inlined = die.findAttribute(DW_AT_inline);
    if (inlined == nullptr || inlined->unsignedValue == DW_INL_not_inlined) return false;
    return die.findAttribute(DW_AT_low_pc) == nullptr && die.findAttribute(DW_AT_ranges) == nullptr;
}

}  // namespace

// The finder, kept out of the header.
class SubprogramRecords::Names : public RecordFinder {
public:
    using RecordFinder::RecordFinder;
};

SubprogramRecords::SubprogramRecords(const FunctionRecordList& functions, bool isVardoProducer)
    : names_(std::make_unique<const Names>(functions, isVardoProducer)) {}

SubprogramRecords::~SubprogramRecords() = default;

const FunctionRecord* SubprogramRecords::recordOf(const Die& subprogram) const {
    return isAbstractInstance(subprogram) ? nullptr : names_->find(subprogram.linkageName());
}

NamedSubprograms nameSubprograms(const std::vector<Die*>& allDies) {
    NamedSubprograms subprograms;
    for (Die* die : allDies) {
        if (die->tag != DW_TAG_subprogram) continue;
        subprograms.dies.push_back(die);
        subprograms.names.push_back(isAbstractInstance(*die) ? std::nullopt
                                                             : std::optional<std::string>(finalizerSpelling(die->linkageName())));
    }
    return subprograms;
}

std::vector<SubprogramMatch> matchSubprograms(const std::vector<Die*>& allDies, const FunctionRecordList& functions,
                                              bool isVardoProducer) {
    return matchSubprograms(nameSubprograms(allDies), functions, isVardoProducer);
}

std::vector<SubprogramMatch> matchSubprograms(const NamedSubprograms& subprograms, const FunctionRecordList& functions,
                                              bool isVardoProducer) {
    std::vector<SubprogramMatch> matches;
    matches.reserve(subprograms.dies.size());
    const RecordFinder records(functions, isVardoProducer);
    for (std::size_t i = 0; i < subprograms.dies.size(); ++i) {
        const std::optional<std::string>& name = subprograms.names[i];
        matches.push_back({subprograms.dies[i], name ? records.findSpelled(*name) : nullptr});
    }
    // Looked up only for nested subprograms and declarations, which few
    // programs have: made at the first lookup.
    std::unordered_map<const Die*, std::size_t> matchOfDie;
    const auto matchOf = [&](const Die* die) -> SubprogramMatch* {
        if (matchOfDie.empty()) {
            for (std::size_t i = 0; i < matches.size(); ++i) matchOfDie.emplace(matches[i].die, i);
        }
        const auto found = matchOfDie.find(die);
        return found != matchOfDie.end() ? &matches[found->second] : nullptr;
    };

    // A subprogram that encloses a matched one is described by the inner
    // function's record only; the outer one keeps its own addresses.
    for (const SubprogramMatch& match : matches) {
        if (match.record == nullptr) continue;
        for (const Die* ancestor = match.die->parent; ancestor != nullptr; ancestor = ancestor->parent) {
            if (ancestor->tag != DW_TAG_subprogram) continue;
            if (SubprogramMatch* outer = matchOf(ancestor)) outer->record = &emptyFunctionRecord;
        }
    }

    // The declaration a definition completes takes the definition's record,
    // so that it is not stripped. Matches are visited in list order with the
    // records as they are at that moment, so a declaration later in the list
    // passes its record on in turn.
    for (const SubprogramMatch& match : matches) {
        if (match.record == nullptr) continue;
        const Attribute* specification = match.die->findAttribute(DW_AT_specification);
        if (specification == nullptr || specification->referencedDie == nullptr) continue;
        SubprogramMatch* declaration = matchOf(specification->referencedDie);
        if (declaration != nullptr && declaration->record == nullptr) declaration->record = match.record;
    }
    return matches;
}

}  // namespace dwarf_info
