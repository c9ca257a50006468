// Gives a vector the capacity of its size.
//
//   rows.resize(kept);
//   common::fitCapacity(rows);  // throws std::bad_alloc without the memory
//
// shrink_to_fit may keep the room silently when no smaller block can be
// had; this throws instead, as every other allocation of a merge does.
#pragma once

#include <iterator>
#include <vector>

namespace common {

template <typename T>
void fitCapacity(std::vector<T>& items) {
    if (items.capacity() == items.size()) return;
    std::vector<T>(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end())).swap(items);
}

}  // namespace common
