/*
 * Indexes every subprogram DIE by its position in search order, so that a lookup can return the
 * earliest match without a scan. Exact names go through a hash map; prefixes become a run of the
 * sorted names, whose smallest position a minimum tree supplies. The DIEs are not owned, so the
 * units must outlive the index.
 */
#include "dwarf_output/subprogram_names.h"

#include <algorithm>

#include <dwarf.h>

namespace cfi {

SubprogramNames::SubprogramNames(const UnitList& units) {
    for (const auto& unit : units) {
        for (dwarf_info::Die* die : unit->allDies) {
            if (die->tag != DW_TAG_subprogram) continue;
            const std::size_t position = subprograms_.size();
            subprograms_.push_back(die);
            std::string name = die->attributeString(DW_AT_name);
            firstWithName_.emplace(name, position);  // keeps the first position
            firstWithName_.emplace(die->linkageName(), position);
            sortedNames_.emplace_back(std::move(name), position);
        }
    }
    std::sort(sortedNames_.begin(), sortedNames_.end());

    const std::size_t count = sortedNames_.size();
    // Leaves fill the slots from count on, and node i holds the minimum of nodes 2i and 2i+1; slot
    // 0 is unused. Filling downwards has both children ready before their parent.
    smallest_.assign(2 * count, none);
    for (std::size_t i = 0; i < count; ++i) smallest_[count + i] = sortedNames_[i].second;
    for (std::size_t i = count; i-- > 1;) smallest_[i] = std::min(smallest_[2 * i], smallest_[2 * i + 1]);
}

std::size_t SubprogramNames::firstPositionIn(std::size_t first, std::size_t last) const {
    std::size_t best = none;
    const std::size_t count = sortedNames_.size();
    // Climbs from both ends, taking a node whenever its parent would reach outside the range. With
    // 3 names and range [1, 3), the bounds 4 and 6 become 2 and 3, and node 2 alone answers.
    for (first += count, last += count; first < last; first /= 2, last /= 2) {
        if (first % 2 == 1) best = std::min(best, smallest_[first++]);
        if (last % 2 == 1) best = std::min(best, smallest_[--last]);
    }
    return best;
}

dwarf_info::Die* SubprogramNames::find(const std::string& name, bool byPrefix) const {
    std::size_t best = none;
    if (auto it = firstWithName_.find(name); it != firstWithName_.end()) best = it->second;
    if (byPrefix) {
        // Names that begin with `name` sort from `name` on, without a gap.
        auto begins = [&name](const std::pair<std::string, std::size_t>& entry) {
            return entry.first.compare(0, name.size(), name) == 0;
        };
        const auto first = std::lower_bound(sortedNames_.begin(), sortedNames_.end(),
                                            std::pair<std::string, std::size_t>(name, 0));
        const auto last = std::partition_point(first, sortedNames_.end(), begins);
        // An earlier prefix match beats a later exact one: with bar at 0, foo_a at 1 and foo at 2,
        // the prefix foo gives position 1.
        best = std::min(best, firstPositionIn(static_cast<std::size_t>(first - sortedNames_.begin()),
                                              static_cast<std::size_t>(last - sortedNames_.begin())));
    }
    return best == none ? nullptr : subprograms_[best];
}

}  // namespace cfi
