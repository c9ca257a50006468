// The array-backed translation map against std::map, whose meaning it keeps:
// after any mix of bulk appends, emplace and assign, the same entries in the
// same order, the same lower bounds and the same smallest and largest values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "finalizer/translation_map.h"

namespace {

using finalizer_debug_info::TranslationMap;

void expectSame(const TranslationMap& map, const std::map<uint32_t, uint64_t>& reference, int round) {
    ASSERT_EQ(map.size(), reference.size()) << "round " << round;
    EXPECT_TRUE(std::equal(map.begin(), map.end(), reference.begin(),
                           [](const auto& a, const auto& b) { return a.first == b.first && a.second == b.second; }))
        << "round " << round;
    uint64_t smallest = 0;
    uint64_t largest = 0;
    if (!reference.empty()) {
        const auto [low, high] = std::minmax_element(reference.begin(), reference.end(),
                                                     [](const auto& a, const auto& b) { return a.second < b.second; });
        smallest = low->second;
        largest = high->second;
    }
    EXPECT_EQ(map.smallestValue(), smallest) << "round " << round;
    EXPECT_EQ(map.largestValue(), largest) << "round " << round;
    for (uint32_t key = 0; key <= 40; ++key) {
        const auto got = map.lower_bound(key);
        const auto want = reference.lower_bound(key);
        ASSERT_EQ(got == map.end(), want == reference.end()) << "round " << round << ", key " << key;
        if (want != reference.end()) {
            EXPECT_EQ(got->first, want->first) << "round " << round << ", key " << key;
        }
    }
}

TEST(TranslationMap, BehavesAsAnOrderedMap) {
    std::mt19937 random(11);
    // Few keys, so that repeats are common.
    auto key = [&] { return static_cast<uint32_t>(random() % 32); };
    for (int round = 0; round < 200; ++round) {
        TranslationMap map;
        std::map<uint32_t, uint64_t> reference;
        const int appended = static_cast<int>(random() % 20);
        for (int i = 0; i < appended; ++i) {
            const uint32_t k = key();
            const uint64_t value = random();
            map.append(k, value);
            reference.emplace(k, value);  // as the file reader keeps it: the first value
        }
        map.finishAppending();
        expectSame(map, reference, round);

        for (int i = 0; i < 10; ++i) {
            const uint32_t k = key();
            const uint64_t value = random();
            const auto choice = random() % 3;
            if (choice == 0) {
                const auto [position, inserted] = map.emplace(k, value);
                const auto [expected, expectedInserted] = reference.emplace(k, value);
                EXPECT_EQ(inserted, expectedInserted);
                EXPECT_EQ(position->second, expected->second);
            } else if (choice == 1) {
                const auto found = map.lower_bound(k);
                const uint64_t old = found != map.end() && found->first == k ? found->second : 0;
                map.assign(k, old + value);
                reference[k] += value;
            } else {
                // Replacing the smallest or largest value with any other.
                map.assign(k, value % 64);
                reference[k] = value % 64;
            }
            expectSame(map, reference, round);
        }
    }
}

// lower_bound starts from where the key's share of the key range puts it;
// whatever the keys' spread (even, with gaps, clustered at one end, at the
// ends of the 32-bit range), it answers as a search of the whole array, for
// keys at, between and around every entry.
TEST(TranslationMap, LowerBoundOfLargeMapsOfAnySpread) {
    std::mt19937 random(5);
    struct Spread {
        const char* what;
        uint32_t (*key)(std::mt19937&, uint32_t i);
    };
    const Spread spreads[] = {
        {"every position", [](std::mt19937&, uint32_t i) { return i; }},
        {"about every sixth", [](std::mt19937& r, uint32_t i) { return 6 * i + static_cast<uint32_t>(r() % 6); }},
        {"random", [](std::mt19937& r, uint32_t) { return static_cast<uint32_t>(r()); }},
        {"clustered low, a few far out",
         [](std::mt19937& r, uint32_t i) { return i % 50 == 49 ? static_cast<uint32_t>(r()) : i; }},
        {"the ends of the range",
         [](std::mt19937&, uint32_t i) { return i % 2 == 0 ? i / 2 : 0xFFFFFFFFu - i / 2; }},
    };
    for (const Spread& spread : spreads) {
        for (uint32_t count : {1u, 2u, 3u, 17u, 600u}) {
            TranslationMap map;
            for (uint32_t i = 0; i < count; ++i) map.append(spread.key(random, i), i);
            map.finishAppending();
            std::vector<uint32_t> keys;
            for (const auto& entry : map) {
                for (uint32_t delta : {0u, 1u, 2u}) {
                    keys.push_back(entry.first - delta);
                    keys.push_back(entry.first + delta);
                }
            }
            for (int i = 0; i < 200; ++i) keys.push_back(static_cast<uint32_t>(random()));
            for (uint32_t key : keys) {
                const auto want = std::lower_bound(map.begin(), map.end(), key,
                                                   [](const auto& entry, uint32_t k) { return entry.first < k; });
                ASSERT_EQ(map.lower_bound(key), want) << spread.what << ", " << count << " entries, key " << key;
            }
        }
    }
}

TEST(TranslationMap, ListedEntriesKeepTheFirstOfARepeatedKey) {
    // Key 16 is listed with 1 and then with 3, and 1 stays. The result is ordered 0, 8, 16, which
    // makes 17 the first key without a lower bound.
    const TranslationMap map{{16, 1}, {0, 2}, {16, 3}, {8, 4}};
    EXPECT_EQ(map, (TranslationMap{{0, 2}, {8, 4}, {16, 1}}));
    EXPECT_EQ(map.rbegin()->first, 16u);
    EXPECT_EQ(map.lower_bound(17), map.end());
}

}  // namespace
