/*
 * Copies the unit in two passes. The first duplicates the blocks and the DIE tree and records in a
 * CopyMap where each one went. The second sends attributes and subprogram matches through that
 * map. The passes cannot be merged, because an attribute may refer to a DIE that the walk has not
 * reached yet.
 */
#include "dwarf_input/compilation_unit_copy.h"

#include <unordered_map>
#include <utility>
#include <vector>

namespace dwarf_info {
namespace {

// Where each DIE and each reader-made block of the original went.
struct CopyMap {
    std::unordered_map<const Die*, Die*> dies;
    std::unordered_map<const Dwarf_Block*, Dwarf_Block*> blocks;

    // A DIE the map does not hold comes back unchanged, so null stays null and a reference into
    // another unit keeps its target.
    Die* die(Die* original) const {
        const auto found = dies.find(original);
        return found != dies.end() ? found->second : original;
    }
};

// Everything of a DIE but its place in the tree, which the walk sets.
void copyFields(const Die& from, Die& to) {
    to.tag = from.tag;
    to.handle = from.handle;
    to.cuOffset = from.cuOffset;
    to.sectionOffset = from.sectionOffset;
    to.attributes = from.attributes;
    if (from.lineTable) to.lineTable = std::make_unique<LineTable>(*from.lineTable);
}

// A data16 block points to its own bytes; the copy's must point to its own.
void copyReadBlocks(const CompilationUnit& from, CompilationUnit& to, CopyMap& map) {
    to.readBlocks = from.readBlocks;
    auto original = from.readBlocks.begin();
    for (ReadBlock& block : to.readBlocks) {
        // Copying the deque copied bl_data as it was, still aimed at the original's bytes. Only
        // blocks that used their own array are moved to the new one.
        if (original->block.bl_data == original->bytes) block.block.bl_data = block.bytes;
        map.blocks.emplace(&original->block, &block.block);
        ++original;
    }
}

// Depth first with an explicit stack, as deep as the reader allows.
void copyTree(const CompilationUnit& from, CompilationUnit& to, CopyMap& map) {
    struct Pending {
        const Die* original;
        Die* copy;
    };
    copyFields(from.root, to.root);
    // The root is a member of the unit, not a child of any DIE, so it is filled in before the loop
    // and its parent stays null.
    to.root.unit = &to;
    map.dies.emplace(&from.root, &to.root);
    std::vector<Pending> pending{{&from.root, &to.root}};
    while (!pending.empty()) {
        // Taken by value, since the entry is popped at once and the push_back below may reallocate
        // the stack.
        const Pending current = pending.back();
        pending.pop_back();
        current.copy->children.reserve(current.original->children.size());
        for (const std::unique_ptr<Die>& child : current.original->children) {
            auto copy = std::make_unique<Die>();
            copyFields(*child, *copy);
            copy->parent = current.copy;
            copy->unit = &to;
            map.dies.emplace(child.get(), copy.get());
            pending.push_back({child.get(), copy.get()});
            // Moving the unique_ptr leaves the DIE at its address, so the pointers already in the
            // map and on the stack stay good.
            current.copy->children.push_back(std::move(copy));
        }
    }
}

void repointAttributes(CompilationUnit& unit, const CopyMap& map) {
    for (Die* die : unit.allDies) {
        for (Attribute& attribute : die->attributes) {
            if (attribute.referencedDie != nullptr) attribute.referencedDie = map.die(attribute.referencedDie);
            const auto block = map.blocks.find(attribute.block);
            // Null and libdwarf's own blocks are not in the map and stay as they are.
            if (block != map.blocks.end()) attribute.block = block->second;
        }
    }
}

}  // namespace

std::unique_ptr<CompilationUnit> copyUnit(const CompilationUnit& unit) {
    auto copy = std::make_unique<CompilationUnit>();
    copy->headerLength = unit.headerLength;
    copy->version = unit.version;
    copy->addressSize = unit.addressSize;
    copy->offsetSize = unit.offsetSize;
    copy->nextUnitOffset = unit.nextUnitOffset;
    copy->lowestLowPc = unit.lowestLowPc;
    copy->producerKind = unit.producerKind;
    copy->fileNumbering = unit.fileNumbering;
    if (unit.preReadLines) copy->preReadLines = std::make_unique<PreReadLineTable>(*unit.preReadLines);

    CopyMap map;
    map.dies.reserve(unit.allDies.size());
    copyReadBlocks(unit, *copy, map);
    copyTree(unit, *copy, map);
    copy->allDies.reserve(unit.allDies.size());
    // The stack visits the last child's subtree first, so the pre-order is taken from the
    // original's list and not from the walk.
    for (Die* die : unit.allDies) copy->allDies.push_back(map.die(die));
    repointAttributes(*copy, map);
    copy->matchedSubprograms = unit.matchedSubprograms;
    for (SubprogramMatch& match : copy->matchedSubprograms) match.die = map.die(match.die);
    return copy;
}

}  // namespace dwarf_info
