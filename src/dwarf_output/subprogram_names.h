// The subprograms of a model by name, for matching function records to
// their DIEs without a scan of every DIE per record.
//
//   SubprogramNames names(units);
//   Die* die = names.find("kernel", /*byPrefix=*/record.baseOffset == 0);
//
// find gives the first subprogram, unit by unit in allDies order, whose
// DW_AT_name (empty when it has none) or linkage name equals the name, or,
// with byPrefix, whose DW_AT_name begins with it. Built in O(n log n); a
// query is a hash lookup plus, with byPrefix, two binary searches and a
// range minimum.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dwarf_input/debug_info_model.h"

namespace cfi {

class SubprogramNames {
public:
    using UnitList = std::vector<std::unique_ptr<dwarf_info::CompilationUnit>>;

    explicit SubprogramNames(const UnitList& units);

    // Null when no subprogram qualifies.
    dwarf_info::Die* find(const std::string& name, bool byPrefix) const;

private:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The smallest position among sorted names [first, last).
    std::size_t firstPositionIn(std::size_t first, std::size_t last) const;

    std::vector<dwarf_info::Die*> subprograms_;  // in search order
    // DW_AT_name and linkage name alike -> first position with it.
    std::unordered_map<std::string, std::size_t> firstWithName_;
    // (DW_AT_name, position), sorted: names that begin with a prefix are
    // neighbours. smallest_ is a bottom-up tree of position minima over it.
    std::vector<std::pair<std::string, std::size_t>> sortedNames_;
    std::vector<std::size_t> smallest_;
};

}  // namespace cfi
