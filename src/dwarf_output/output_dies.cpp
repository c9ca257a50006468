#include "dwarf_output/output_dies.h"

#include <limits>
#include <stdexcept>
#include <utility>

#include "common/errors.h"
#include "dwarf_output/writer_messages.h"

namespace dwarf_output {

uint32_t OutputDies::add(const dwarf_info::Die& root) {
    const std::size_t first = dies.size();
    std::vector<uint32_t> parents;  // of each DIE numbered here, by number - first
    std::vector<std::pair<const dwarf_info::Die*, uint32_t>> pending{{&root, 0}};
    // Without recursion: deep trees must not exhaust the stack.
    while (!pending.empty()) {
        const auto [die, parent] = pending.back();
        pending.pop_back();
        if (dies.size() >= std::numeric_limits<uint32_t>::max()) throw common::InputError(messages::cannotCreateDie);
        const auto number = static_cast<uint32_t>(dies.size());
        OutputDie out;
        out.tag = die->tag;
        dies.push_back(out);
        parents.push_back(parent);
        numbers_[die] = number;
        for (auto child = die->children.rbegin(); child != die->children.rend(); ++child)
            pending.emplace_back(*child, number);
    }
    // Children come after their parent, so one backward pass adds up the
    // subtree sizes.
    std::vector<uint32_t> sizes(dies.size() - first, 1);
    for (std::size_t i = sizes.size(); i-- > 1;) sizes[parents[i] - first] += sizes[i];
    for (std::size_t i = 0; i < sizes.size(); ++i)
        dies[first + i].subtreeEnd = static_cast<uint32_t>(first + i + sizes[i]);
    return static_cast<uint32_t>(first);
}

bool OutputDies::find(const dwarf_info::Die* die, uint32_t& number) const {
    const auto found = numbers_.find(die);
    if (found == numbers_.end()) return false;
    number = found->second;
    return true;
}

}  // namespace dwarf_output
