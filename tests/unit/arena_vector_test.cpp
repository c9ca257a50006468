// Runs of a unit's arena slots as a DIE's attributes: growth, erasure and
// copies keep the values, give back what leaves, and never disturb another
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <vector>

#include <dwarf.h>

#include "dwarf_input/arena_vector.h"
#include "dwarf_input/debug_info_model.h"

namespace {

using dwarf_info::ArenaVector;
using dwarf_info::Attribute;
using dwarf_info::ChunkArena;
using dwarf_info::CompilationUnit;
using dwarf_info::Die;

Attribute constant(uint16_t code, uint64_t value) {
    Attribute attribute;
    attribute.code = code;
    attribute.formClass = dwarf_info::classConstant;
    attribute.unsignedValue = value;
    return attribute;
}

// An attribute whose lists are made, with one range entry of `value`.
Attribute ranged(uint16_t code, uint64_t value) {
    Attribute attribute = constant(code, value);
    attribute.ranges().push_back({value, value + 1, dwarf_info::RangeEntryKind::addressPair});
    return attribute;
}

std::vector<uint64_t> values(const Die& die) {
    std::vector<uint64_t> out;
    for (const Attribute& attribute : die.attributes) out.push_back(attribute.unsignedValue);
    return out;
}

// An element whose copies are counted: what the arena holds of it shows in
// use_count, so a slot left holding, or released twice, shows.
using Counted = std::shared_ptr<int>;

// A DIE reserved to its count keeps its attributes where they are while
// its neighbours are read, grow and move: runs of one chunk, runs that
// spill into the next and one larger than any chunk.
TEST(ArenaVector, ARunStaysInPlaceWhileOtherRunsGrow) {
    CompilationUnit unit;
    struct Kept {
        Die* die;
        const Attribute* first;
        std::vector<uint64_t> values;
    };
    std::vector<Kept> kept;
    uint64_t next = 0;
    for (std::size_t count : {3u, 13u, 1u, 17u, 5000u, 2u, 40u}) {
        Die& die = unit.addChild(unit.root);
        die.attributes.reserve(count);
        for (std::size_t i = 0; i < count; ++i) die.attributes.push_back(constant(DW_AT_name, next++));
        ASSERT_EQ(die.attributes.capacity(), count);
        kept.push_back({&die, &die.attributes.front(), values(die)});
        // A neighbour without a reserve grows several times.
        Die& grown = unit.addChild(unit.root);
        for (int i = 0; i < 9; ++i) grown.attributes.push_back(ranged(DW_AT_ranges, 100 + i));
        ASSERT_EQ(grown.attributes.size(), 9u);
        for (int i = 0; i < 9; ++i) {
            ASSERT_EQ(grown.attributes[i].unsignedValue, 100u + i);
            ASSERT_EQ(grown.attributes[i].ranges().size(), 1u);
            EXPECT_EQ(grown.attributes[i].ranges()[0].address1, 100u + i);
        }
    }
    for (const Kept& one : kept) {
        EXPECT_EQ(&one.die->attributes.front(), one.first);
        EXPECT_EQ(values(*one.die), one.values);
    }
}

// What leaves a vector is reset at once; what stays and what moved is held
// exactly once, and the arena lets go of everything when it goes.
TEST(ArenaVector, EveryElementIsReleasedExactlyOnce) {
    const Counted held = std::make_shared<int>(7);
    {
        ChunkArena<Counted> arena;
        ArenaVector<Counted> vector;
        vector.bind(arena);
        for (int i = 0; i < 6; ++i) vector.push_back(held);  // grows past 4: moves once
        EXPECT_EQ(held.use_count(), 7);
        vector.erase(vector.begin() + 1);
        EXPECT_EQ(held.use_count(), 6);
        vector.push_back(Counted());
        vector.erase(std::remove_if(vector.begin(), vector.end(), [](const Counted& c) { return !c; }), vector.end());
        EXPECT_EQ(vector.size(), 5u);
        EXPECT_EQ(held.use_count(), 6);
        vector.pop_back();
        vector.erase(vector.begin(), vector.begin() + 2);
        EXPECT_EQ(vector.size(), 2u);
        EXPECT_EQ(held.use_count(), 3);
        ArenaVector<Counted> copy;
        copy.bind(arena);
        copy = vector;
        EXPECT_EQ(held.use_count(), 5);
        vector.clear();
        EXPECT_TRUE(vector.empty());
        EXPECT_EQ(held.use_count(), 3);
        copy = {held};
        EXPECT_EQ(held.use_count(), 2);
        copy.emplace_back(held);
        EXPECT_EQ(held.use_count(), 3);
    }
    EXPECT_EQ(held.use_count(), 1);
}

// Erasing keeps the order of what stays, at every place of the run.
TEST(ArenaVector, EraseKeepsTheOrderOfTheRest) {
    struct Case {
        std::size_t first;
        std::size_t last;
        std::vector<uint64_t> left;
    };
    const Case cases[] = {
        {0, 1, {1, 2, 3, 4}}, {4, 5, {0, 1, 2, 3}}, {1, 3, {0, 3, 4}}, {0, 5, {}}, {2, 2, {0, 1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        CompilationUnit unit;
        Die& die = unit.addChild(unit.root);
        die.attributes = {ranged(1, 0), ranged(1, 1), ranged(1, 2), ranged(1, 3), ranged(1, 4)};
        const auto returned = die.attributes.erase(die.attributes.begin() + c.first, die.attributes.begin() + c.last);
        EXPECT_EQ(returned, die.attributes.begin() + c.first) << c.first << ".." << c.last;
        EXPECT_EQ(values(die), c.left) << c.first << ".." << c.last;
        for (const Attribute& attribute : die.attributes) {
            ASSERT_EQ(attribute.ranges().size(), 1u);
            EXPECT_EQ(attribute.ranges()[0].address1, attribute.unsignedValue);
        }
    }
}

// A copy into another unit is its own: changing or dropping the original's
// attributes, lists or unit leaves it as it was.
TEST(ArenaVector, ACopyIntoAnotherUnitIsIndependent) {
    auto from = std::make_unique<CompilationUnit>();
    Die& original = from->addChild(from->root);
    original.attributes = {constant(DW_AT_byte_size, 4), ranged(DW_AT_ranges, 0x40)};
    CompilationUnit to;
    Die& copy = to.addChild(to.root);
    copy.attributes = {constant(DW_AT_name, 9)};
    copy.attributes = original.attributes;
    original.attributes[1].ranges().clear();
    original.attributes.clear();
    from.reset();
    ASSERT_EQ(copy.attributes.size(), 2u);
    EXPECT_EQ(copy.attributes[0].code, DW_AT_byte_size);
    EXPECT_EQ(copy.attributes[0].unsignedValue, 4u);
    ASSERT_EQ(copy.attributes[1].ranges().size(), 1u);
    EXPECT_EQ(copy.attributes[1].ranges()[0].address1, 0x40u);
    // Assigning a vector to itself changes nothing.
    const dwarf_info::DieAttributes& same = copy.attributes;
    copy.attributes = same;
    EXPECT_EQ(copy.attributes.size(), 2u);
}

// A DIE made outside a unit reads as without attributes and cannot take
// one: its attributes would have nowhere to live.
TEST(ArenaVector, ADieWithoutAUnitHasNoAttributesToGrow) {
    Die stray;
    EXPECT_TRUE(stray.attributes.empty());
    EXPECT_EQ(stray.findAttribute(DW_AT_name), nullptr);
    EXPECT_THROW(stray.attributes.push_back(constant(DW_AT_name, 1)), std::logic_error);
    EXPECT_THROW(stray.attributes.reserve(1), std::logic_error);
    EXPECT_TRUE(stray.attributes.empty());
}

}  // namespace
