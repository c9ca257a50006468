// Vector-like runs of elements that live in an arena of their owner (a DIE's
// attributes in its unit's arena) rather than in an allocation of their
// own: one allocation for every DIE of the input was a large share of the
// model's allocations and of its heap.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace dwarf_info {

// Slots in chunks that never move: a slot keeps its address for as long as
// the arena lives, and every slot of a chunk is a constructed Element,
// destroyed once, with its chunk. Destroying them is one flat pass over the
// chunks, whatever the elements link.
template <typename Element, std::size_t largestChunk = 4096>
class ChunkArena {
public:
    ChunkArena() = default;
    ChunkArena(const ChunkArena&) = delete;
    ChunkArena& operator=(const ChunkArena&) = delete;

    // `count` (at least 1) contiguous default slots.
    Element* take(std::size_t count);

private:
    std::vector<std::unique_ptr<Element[]>> chunks_;
    std::size_t lastChunkSize_ = 0;
    std::size_t usedInLast_ = 0;
};

// A run of slots of one arena. Reserving the exact count once keeps the
// elements one slice of the arena; growing past the reserve takes a new run
// and moves the elements there, and the old slots, reset, stay unused until
// the arena goes. An element that leaves (erase, clear, pop_back) is reset
// to a default Element at once, so that what it held out of line goes too.
template <typename Element>
class ArenaVector {
public:
    using value_type = Element;
    using iterator = Element*;
    using const_iterator = const Element*;
    using size_type = std::size_t;

    ArenaVector() = default;
    ArenaVector(const ArenaVector&) = delete;
    // Copies the elements into this vector's own arena.
    ArenaVector& operator=(const ArenaVector& other) {
        if (this != &other) assign(other.begin(), other.end());
        return *this;
    }
    ArenaVector& operator=(std::initializer_list<Element> elements) {
        assign(elements.begin(), elements.end());
        return *this;
    }
    ~ArenaVector() = default;

    // Where the elements live; set once, before the first element. A vector
    // without one can be read (it is empty) but not grown.
    void bind(ChunkArena<Element>& arena) { arena_ = &arena; }

    template <typename Iterator>
    void assign(Iterator first, Iterator last) {
        clear();
        reserve(static_cast<std::size_t>(std::distance(first, last)));
        for (; first != last; ++first) data_[size_++] = *first;
    }

    iterator begin() { return data_; }
    iterator end() { return data_ + size_; }
    const_iterator begin() const { return data_; }
    const_iterator end() const { return data_ + size_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    bool empty() const { return size_ == 0; }
    Element& operator[](std::size_t i) { return data_[i]; }
    const Element& operator[](std::size_t i) const { return data_[i]; }
    Element& front() { return data_[0]; }
    const Element& front() const { return data_[0]; }
    Element& back() { return data_[size_ - 1]; }
    const Element& back() const { return data_[size_ - 1]; }

    // Throws std::logic_error without an arena, or past 2^32 - 1 elements.
    void reserve(std::size_t count);
    void push_back(const Element& element) { newLast() = element; }
    void push_back(Element&& element) { newLast() = std::move(element); }
    template <typename... Arguments>
    Element& emplace_back(Arguments&&... arguments) {
        Element& slot = newLast();
        slot = Element(std::forward<Arguments>(arguments)...);
        return slot;
    }
    void pop_back() { data_[--size_] = Element(); }
    iterator erase(iterator position) { return erase(position, position + 1); }
    iterator erase(iterator first, iterator last);
    void clear() { erase(begin(), end()); }

private:
    // The slot past the last element, counted in size; moves the elements
    // to a larger run when the reserve is used up.
    Element& newLast() {
        if (size_ == capacity_) reserve(capacity_ < 4 ? 4 : std::size_t(capacity_) * 2);
        return data_[size_++];
    }

    Element* data_ = nullptr;
    uint32_t size_ = 0;
    uint32_t capacity_ = 0;
    ChunkArena<Element>* arena_ = nullptr;
};

// The slots of the next chunk of a unit's storage whose last chunk has
// `last` (0: no chunk yet), for a run of `count`. Chunks grow with the unit,
// from a few slots for a small one to `largest`, where a chunk's allocation
// no longer counts against its slots; a larger run has a chunk of its own.
inline std::size_t nextChunkSize(std::size_t last, std::size_t count, std::size_t largest) {
    constexpr std::size_t firstChunk = 16;
    const std::size_t grown = last == 0 ? firstChunk : std::min(last * 2, largest);
    return std::max(grown, count);
}

template <typename Element, std::size_t largestChunk>
Element* ChunkArena<Element, largestChunk>::take(std::size_t count) {
    // What is left of a chunk a run does not fit in stays unused.
    if (chunks_.empty() || lastChunkSize_ - usedInLast_ < count) {
        lastChunkSize_ = nextChunkSize(chunks_.empty() ? 0 : lastChunkSize_, count, largestChunk);
        chunks_.push_back(std::make_unique<Element[]>(lastChunkSize_));
        usedInLast_ = 0;
    }
    Element* run = chunks_.back().get() + usedInLast_;
    usedInLast_ += count;
    return run;
}

template <typename Element>
void ArenaVector<Element>::reserve(std::size_t count) {
    if (count <= capacity_) return;
    if (arena_ == nullptr) throw std::logic_error("Elements of an arena vector need an arena to live in.");
    if (count > UINT32_MAX) throw std::logic_error("An arena vector holds at most 2^32 - 1 elements.");
    Element* run = arena_->take(count);
    for (uint32_t i = 0; i < size_; ++i) {
        run[i] = std::move(data_[i]);
        data_[i] = Element();
    }
    data_ = run;
    capacity_ = static_cast<uint32_t>(count);
}

template <typename Element>
typename ArenaVector<Element>::iterator ArenaVector<Element>::erase(iterator first, iterator last) {
    if (first == last) return first;
    iterator kept = std::move(last, end(), first);
    for (iterator left = kept; left != end(); ++left) *left = Element();
    size_ = static_cast<uint32_t>(kept - data_);
    return first;
}

}  // namespace dwarf_info
