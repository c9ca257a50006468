// A function's translation from front-end positions to native offsets: an
// ordered map from 32-bit keys to values, kept as one sorted array.
//
//   TranslationMap map;
//   map.reserve(count);
//   for (...) map.append(key, value);   // any order; call finishAppending() after
//   map.finishAppending();              // sorts; a repeated key keeps its first value
//   auto it = map.lower_bound(position);
//
// A finalizer file holds one entry per front-end position of every
// function, so there are as many entries as line rows: an array costs a
// quarter of a node-based map's memory and reads in one sort. The interface
// is the part of std::map the library and its tests use, with the same
// meaning (emplace keeps an existing key's value), and assign() in place of
// operator[]: the map keeps its smallest and largest values as entries
// change, since a function's native extent is asked for once per DIE and
// variable it covers, and a reference into the map would let a value change
// behind them.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace finalizer_debug_info {

class TranslationMap {
public:
    using key_type = uint32_t;
    using mapped_type = uint64_t;
    using value_type = std::pair<uint32_t, uint64_t>;
    using Entries = std::vector<value_type>;
    using iterator = Entries::iterator;
    using const_iterator = Entries::const_iterator;
    using const_reverse_iterator = Entries::const_reverse_iterator;

    TranslationMap() = default;
    // As std::map's: a repeated key keeps its first value.
    TranslationMap(std::initializer_list<value_type> entries) : entries_(entries) { finishAppending(); }

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    void clear() {
        entries_.clear();
        smallest_ = largest_ = 0;
    }
    void reserve(std::size_t count) { entries_.reserve(count); }

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_reverse_iterator rbegin() const { return entries_.rbegin(); }
    const_reverse_iterator rend() const { return entries_.rend(); }

    // The first entry whose key is not below `key`. A function's keys are
    // its front-end positions, spread about evenly, so the search starts
    // where the key's share of the key range puts it and doubles its step
    // from there: fewer probes than a search of the whole array where the
    // guess lands near, and never more than about twice as many.
    const_iterator lower_bound(uint32_t key) const {
        const std::size_t count = entries_.size();
        if (count == 0 || key <= entries_.front().first) return entries_.begin();
        if (key > entries_.back().first) return entries_.end();
        // (The guess's product below holds 64 bits.)
        if (count > 0xFFFFFFFFull) return std::lower_bound(entries_.begin(), entries_.end(), key, byKeyBelow);
        // Here entries_[0] < key <= entries_[count - 1]: the answer lies in
        // (below, above], below's key under `key` and above's not.
        const uint64_t span = entries_.back().first - entries_.front().first;
        const std::size_t guess =
            static_cast<std::size_t>(static_cast<uint64_t>(key - entries_.front().first) * (count - 1) / span);
        std::size_t below = 0;
        std::size_t above = count - 1;
        std::size_t step = 1;
        if (entries_[guess].first < key) {
            below = guess;
            for (above = std::min(below + step, count - 1); entries_[above].first < key;
                 above = std::min(below + step, count - 1)) {
                below = above;
                step *= 2;
            }
        } else {
            above = guess;
            for (below = above > step ? above - step : 0; entries_[below].first >= key;
                 below = above > step ? above - step : 0) {
                above = below;
                step *= 2;
            }
        }
        return std::lower_bound(entries_.begin() + static_cast<std::ptrdiff_t>(below) + 1,
                                entries_.begin() + static_cast<std::ptrdiff_t>(above), key, byKeyBelow);
    }

    // Inserts unless the key is present; returns the key's entry and whether
    // it was inserted.
    std::pair<const_iterator, bool> emplace(uint32_t key, uint64_t value) {
        const auto position = mutableLowerBound(key);
        if (position != entries_.end() && position->first == key) return {position, false};
        widenExtremes(value);
        return {entries_.insert(position, value_type(key, value)), true};
    }

    // Inserts the key or replaces its value.
    void assign(uint32_t key, uint64_t value) {
        const auto position = mutableLowerBound(key);
        if (position == entries_.end() || position->first != key) {
            widenExtremes(value);
            entries_.insert(position, value_type(key, value));
            return;
        }
        const uint64_t replaced = position->second;
        position->second = value;
        if (replaced == smallest_ || replaced == largest_) {
            findExtremes();
        } else {
            widenExtremes(value);
        }
    }

    // Of the values; 0 for an empty map.
    uint64_t smallestValue() const { return smallest_; }
    uint64_t largestValue() const { return largest_; }

    // Bulk filling: appends without keeping the order, which
    // finishAppending() restores. Until then no other member may be used.
    void append(uint32_t key, uint64_t value) { entries_.emplace_back(key, value); }
    void finishAppending() {
        // Stable, so that of a repeated key the first appended stays.
        if (!std::is_sorted(entries_.begin(), entries_.end(), byKey)) {
            std::stable_sort(entries_.begin(), entries_.end(), byKey);
        }
        entries_.erase(std::unique(entries_.begin(), entries_.end(),
                                   [](const value_type& a, const value_type& b) { return a.first == b.first; }),
                       entries_.end());
        findExtremes();
    }

    bool operator==(const TranslationMap& other) const { return entries_ == other.entries_; }
    bool operator!=(const TranslationMap& other) const { return !(*this == other); }

private:
    static bool byKey(const value_type& a, const value_type& b) { return a.first < b.first; }
    static bool byKeyBelow(const value_type& entry, uint32_t key) { return entry.first < key; }

    iterator mutableLowerBound(uint32_t key) { return std::lower_bound(entries_.begin(), entries_.end(), key, byKeyBelow); }

    void widenExtremes(uint64_t value) {
        if (entries_.empty()) {
            smallest_ = largest_ = value;
            return;
        }
        smallest_ = std::min(smallest_, value);
        largest_ = std::max(largest_, value);
    }

    void findExtremes() {
        smallest_ = largest_ = 0;
        if (entries_.empty()) return;
        const auto [low, high] = std::minmax_element(
            entries_.begin(), entries_.end(), [](const value_type& a, const value_type& b) { return a.second < b.second; });
        smallest_ = low->second;
        largest_ = high->second;
    }

    Entries entries_;  // ascending keys, each once
    uint64_t smallest_ = 0;
    uint64_t largest_ = 0;
};

}  // namespace finalizer_debug_info
