#include "dwarf_input/compilation_unit_copy.h"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace dwarf_info {
namespace {

// Where each DIE of the original went.
struct CopyMap {
    std::unordered_map<const Die*, Die*> dies;

    Die* die(const Die* original) const {
        const auto found = dies.find(original);
        if (found == dies.end()) throw std::logic_error("A kept DIE refers to one that is not kept.");
        return found->second;
    }
};

// Everything of a DIE but its place in the tree, which the walk sets.
void copyFields(const Die& from, Die& to) {
    to.tag = from.tag;
    to.cuOffset = from.cuOffset;
    to.sectionOffset = from.sectionOffset;
    to.attributes = from.attributes;
    if (from.lineTable) to.lineTable = std::make_unique<LineTable>(*from.lineTable);
}

// Pre-order with an explicit stack, as deep as the reader allows: allDies
// comes out in the original's order.
void copyTree(const CompilationUnit& from, CompilationUnit& to, const DieSet& kept, CopyMap& map) {
    struct Pending {
        const Die* original;
        Die* copy;
    };
    copyFields(from.root, to.root);
    map.dies.emplace(&from.root, &to.root);
    std::vector<Pending> pending{{&from.root, &to.root}};
    while (!pending.empty()) {
        const Pending current = pending.back();
        pending.pop_back();
        to.allDies.push_back(current.copy);
        const std::size_t firstChild = pending.size();
        for (const Die* child : current.original->children) {
            if (kept.count(child) == 0) continue;
            Die& copy = to.addChild(*current.copy);
            copyFields(*child, copy);
            map.dies.emplace(child, &copy);
            pending.push_back({child, &copy});
        }
        // The first child is taken next.
        std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(firstChild), pending.end());
    }
}

std::unique_ptr<PreReadLineTable> copyLines(const PreReadLineTable& lines, const std::vector<std::size_t>* rows) {
    if (rows == nullptr) return std::make_unique<PreReadLineTable>(lines);
    auto copy = std::make_unique<PreReadLineTable>();
    copy->table.files = lines.table.files;
    copy->failure = lines.failure;
    copy->fileNumbering = lines.fileNumbering;
    copy->table.rows.reserve(rows->size());
    for (const std::size_t position : *rows) {
        if (position >= lines.table.rows.size()) throw std::logic_error("A kept line row is not in the table.");
        copy->table.rows.push_back(lines.table.rows[position]);
    }
    return copy;
}

void repointAttributes(CompilationUnit& unit, const CopyMap& map) {
    for (Die* die : unit.allDies) {
        for (Attribute& attribute : die->attributes) {
            if (attribute.referencedDie != nullptr) attribute.referencedDie = map.die(attribute.referencedDie);
        }
    }
}

}  // namespace

std::unique_ptr<CompilationUnit> copyUnit(const CompilationUnit& unit, const DieSet& kept,
                                          const std::vector<std::size_t>* rows) {
    auto copy = std::make_unique<CompilationUnit>();
    copy->headerLength = unit.headerLength;
    copy->version = unit.version;
    copy->addressSize = unit.addressSize;
    copy->offsetSize = unit.offsetSize;
    copy->nextUnitOffset = unit.nextUnitOffset;
    copy->lowestLowPc = unit.lowestLowPc;
    copy->producerKind = unit.producerKind;
    copy->fileNumbering = unit.fileNumbering;
    if (unit.preReadLines) copy->preReadLines = copyLines(*unit.preReadLines, rows);

    copy->leftOutSubprograms = unit.leftOutSubprograms;
    copy->leftOutCode = unit.leftOutCode;

    CopyMap map;
    map.dies.reserve(kept.size() + 1);
    // Blocks are named by their offsets, which hold in the copy's bytes
    // too; the rewrite adds its own blocks to the copy's.
    copy->bytes = unit.bytes;
    copy->allDies.reserve(kept.size() + 1);
    copyTree(unit, *copy, kept, map);
    repointAttributes(*copy, map);
    // Only the operations of the DIEs kept.
    keepNamedOperations(*copy, unit.operations);
    for (const SubprogramMatch& match : unit.matchedSubprograms) {
        if (map.dies.count(match.die) != 0) copy->matchedSubprograms.push_back({map.die(match.die), match.record});
    }
    return copy;
}

}  // namespace dwarf_info
