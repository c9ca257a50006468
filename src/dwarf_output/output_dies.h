// The DIEs and attribute values the writer lays out, gathered from the model
// before any byte is written: every unit's DIEs are numbered in pre-order
// (across units, one after the other), and each DIE's values are a run of
// one shared list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace dwarf_output {

// One attribute as it is written: its code, its form and the value that
// form takes. There is one for every attribute of the program, so the
// fields leave no hole.
struct OutputValue {
    OutputValue() = default;
    // `length` is known to fit 32 bits: the writer refuses a longer block.
    OutputValue(uint16_t code_, uint16_t form_, uint64_t value_, const unsigned char* bytes_ = nullptr,
                uint64_t length_ = 0)
        : code(code_), form(form_), length(static_cast<uint32_t>(length_)), value(value_), bytes(bytes_) {}

    uint16_t code = 0;
    uint16_t form = 0;
    uint32_t length = 0;  // of the block
    // Constant (its bits, for a signed one too), address, section offset
    // (a string's in .debug_str too), or the number of the referenced DIE.
    uint64_t value = 0;
    // Block bytes; they belong to the model or to the writer, which both
    // outlive the layout.
    const unsigned char* bytes = nullptr;
};
static_assert(sizeof(OutputValue) == 16 + sizeof(const unsigned char*), "an output value has no hole");

struct OutputDie {
    static constexpr uint64_t noFde = ~uint64_t{0};

    uint64_t fdeOffset = noFde;  // its frame description in .debug_frame
    uint32_t subtreeEnd = 0;     // the number past its last descendant
    uint32_t firstValue = 0;
    uint32_t valueCount = 0;
    uint16_t tag = 0;
};

class OutputDies {
public:
    std::vector<OutputDie> dies;
    std::vector<OutputValue> values;

    // Room for `count` DIEs in all.
    void reserve(std::size_t count) {
        dies.reserve(count);
        numbers_.reserve(count);
    }
    // Numbers `root` and its descendants in pre-order after the DIEs so far;
    // returns the root's number.
    uint32_t add(const dwarf_info::Die& root);
    // The number of `die`; false for a DIE not added (yet). Only the
    // address is looked at: the DIE itself may be gone by then, once its
    // values are gathered.
    bool find(const dwarf_info::Die* die, uint32_t& number) const;

private:
    std::unordered_map<const dwarf_info::Die*, uint32_t> numbers_;
};

}  // namespace dwarf_output
