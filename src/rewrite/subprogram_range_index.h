// Finds the matched subprogram that a code address belongs to.
//
//   SubprogramRangeIndex index(ranges);               // keeps a copy of the list
//   const SubprogramRange* range = index.find(address, AddressRole::inCode);
//   SubprogramRangeIndex rows(ranges, unmatchedCode(matches));  // for line rows
//
// A range [low, high] includes both bounds, and clang places one function
// right after the other, so the high of one is the low of the next. Which of
// the two such an address belongs to depends on what it marks:
//   inCode     (a low_pc, any other address, a line row that goes on):
//              the first range in list order with low <= A < high, and
//              only when there is none the first with A == high;
//   endOfCode  (a high_pc, a row that ends a sequence):
//              the first range with low < A <= high, and only when there is
//              none the first with A == low.
// An address inside one range only gets that range either way; where
// several qualify, the earliest in the list wins. A range whose low lies
// above its high contains nothing.
//
// The second rule of each role stands for "nothing else is there". Where the
// front end had a function that was left without a record, something is:
// an inCode address where such code begins, and an endOfCode address where
// it ends, belong to that code (and so to no range). Line rows need this,
// as only their address says whose they are; the attributes left after
// stripping belong to matched functions and are looked up without it.
//
// Built once per unit in O(n log n); each query is one binary search.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_info {

// A code address A belongs to the subprogram when low <= A <= high.
struct SubprogramRange {
    Die* die = nullptr;
    const finalizer_debug_info::FunctionRecord* record = nullptr;
    uint64_t high = 0;
    uint64_t low = 0;
};

enum class AddressRole { inCode, endOfCode };

class SubprogramRangeIndex {
public:
    explicit SubprogramRangeIndex(const std::vector<SubprogramRange>& ranges,
                                  const std::vector<CodeBounds>& unmatched = {});

    // Null when the address lies in no range.
    const SubprogramRange* find(uint64_t address, AddressRole role) const;

    const std::vector<SubprogramRange>& ranges() const { return ranges_; }

private:
    static constexpr std::size_t none = SIZE_MAX;

    std::vector<SubprogramRange> ranges_;
    // Every low and high, ascending and without repeats. For each bound the
    // list position answering a query at the bound for either role, and the
    // one answering any address between it and the next bound (where the
    // role makes no difference).
    std::vector<uint64_t> bounds_;
    std::vector<std::size_t> inCodeAt_;
    std::vector<std::size_t> endOfCodeAt_;
    std::vector<std::size_t> after_;
};

}  // namespace dwarf_info
