#include "rewrite/kernel_code.h"

#include <algorithm>
#include <optional>
#include <utility>

#include <dwarf.h>

#include "rewrite/subprogram_matcher.h"
#include "rewrite/subprogram_ranges.h"

namespace dwarf_info {
namespace {

// The unit offset of the base type an operation names, which the rewrite
// looks up to read its width; none for every other operation, and for the
// generic type (offset 0).
std::optional<uint64_t> typeOperand(const LocationOp& op) {
    switch (op.atom) {
    case DW_OP_convert:
    case DW_OP_GNU_convert:
    case DW_OP_reinterpret:
    case DW_OP_GNU_reinterpret:
    case DW_OP_const_type:
    case DW_OP_GNU_const_type:
        return op.operand1 != 0 ? std::optional<uint64_t>(op.operand1) : std::nullopt;
    case DW_OP_regval_type:
    case DW_OP_GNU_regval_type:
    case DW_OP_deref_type:
    case DW_OP_GNU_deref_type:
        return op.operand2 != 0 ? std::optional<uint64_t>(op.operand2) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// A DIE can be kept for itself (as the parent of a kept one) before it is
// kept with everything below it. The few kept only for themselves are noted
// apart; every other kept DIE is kept with its subtree.
class KeepSet {
public:
    explicit KeepSet(const CompilationUnit& unit) : unit_(unit) {
        kept_.reserve(unit.allDies.size());
        keepItself(unit.root);
    }

    void keepSubtree(const Die& top) {
        std::vector<const Die*> pending{&top};
        while (!pending.empty()) {
            const Die* die = pending.back();
            pending.pop_back();
            if (kept_.insert(die).second) {
                toScan_.push_back(die);
            } else if (itselfOnly_.erase(die) == 0) {
                continue;  // kept with its subtree already, and so is all below it
            }
            for (const auto& child : die->children) pending.push_back(child);
        }
        keepEnclosing(top);
    }

    // What the kept DIEs reference, until nothing new turns up.
    void closeOverReferences() {
        while (!toScan_.empty()) {
            const Die* die = toScan_.back();
            toScan_.pop_back();
            for (const Attribute& attribute : die->attributes) {
                if (attribute.referencedDie != nullptr) keepSubtree(*attribute.referencedDie);
                if (!attribute.holdsLists()) continue;
                // Location operations name base types by their offset alone.
                for (const LocationList* list : {&attribute.locationList(), &attribute.segmentLocationList()}) {
                    for (const LocationListEntry& entry : *list) {
                        for (const LocationOp& op : die->operations(entry)) {
                            if (const std::optional<uint64_t> offset = typeOperand(op)) keepAtOffset(*offset);
                        }
                    }
                }
            }
        }
    }

    DieSet takeDies() { return std::move(kept_); }

private:
    bool keepItself(const Die& die) {
        const bool added = kept_.insert(&die).second;
        if (added) {
            itselfOnly_.insert(&die);
            toScan_.push_back(&die);
        }
        return added;
    }

    void keepAtOffset(uint64_t offset) {
        const std::vector<Die*>& dies = unit_.allDies;
        const auto found = std::lower_bound(dies.begin(), dies.end(), offset,
                                            [](const Die* die, uint64_t at) { return die->cuOffset < at; });
        if (found != dies.end() && (*found)->cuOffset == offset) keepSubtree(**found);
    }

    // A kept DIE's parent is kept, so the walk stops at the first one that
    // already is.
    void keepEnclosing(const Die& die) {
        for (const Die* up = die.parent; up != nullptr && keepItself(*up); up = up->parent) {
        }
    }

    const CompilationUnit& unit_;
    DieSet kept_;
    DieSet itselfOnly_;
    std::vector<const Die*> toScan_;
};

// Drops every DIE outside `kept`, with all below it, and lists what is left
// in pre-order, as the reader made allDies. The dropped DIEs are only
// unlinked: they stay in the unit's storage until the unit goes.
void cutDown(CompilationUnit& unit, const DieSet& kept) {
    unit.allDies.clear();
    std::vector<Die*> pending{&unit.root};
    while (!pending.empty()) {
        Die* die = pending.back();
        pending.pop_back();
        unit.allDies.push_back(die);
        auto& children = die->children;
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [&kept](const Die* child) { return kept.count(child) == 0; }),
                       children.end());
        for (auto child = children.rbegin(); child != children.rend(); ++child) pending.push_back(*child);
    }
}

std::vector<CodeBounds> joined(std::vector<CodeBounds> code) {
    std::sort(code.begin(), code.end(), [](const CodeBounds& a, const CodeBounds& b) { return a.low < b.low; });
    std::vector<CodeBounds> result;
    for (const CodeBounds& bounds : code) {
        if (!result.empty() && bounds.low <= result.back().high)
            result.back().high = std::max(result.back().high, bounds.high);
        else
            result.push_back(bounds);
    }
    return result;
}

void noteLeftOut(CompilationUnit& unit, const KernelCode& code) {
    unit.leftOutSubprograms = code.leftOutSubprograms;
    unit.leftOutCode = code.leftOutCode;
}

}  // namespace

ProgramIndex::ProgramIndex(const std::vector<std::unique_ptr<CompilationUnit>>& units) {
    rows_.resize(units.size());
    subprograms_.reserve(units.size());
    for (std::size_t unit = 0; unit < units.size(); ++unit) {
        subprograms_.push_back(nameSubprograms(units[unit]->allDies));
        if (!units[unit]->preReadLines) continue;
        const std::vector<LineRow>& rows = units[unit]->preReadLines->table.rows;
        std::vector<Row>& order = rows_[unit];
        order.reserve(rows.size());
        for (std::size_t position = 0; position < rows.size(); ++position) order.push_back({rows[position].address, position});
        // Most tables are one ascending sequence, already in order.
        const auto byAddress = [](const Row& a, const Row& b) { return a.address < b.address; };
        if (!std::is_sorted(order.begin(), order.end(), byAddress))
            std::stable_sort(order.begin(), order.end(), byAddress);
    }
}

std::vector<std::size_t> ProgramIndex::rowsIn(std::size_t unit, const std::vector<CodeBounds>& code) const {
    std::vector<std::size_t> positions;
    if (unit >= rows_.size()) return positions;
    const std::vector<Row>& order = rows_[unit];
    for (const CodeBounds& bounds : code) {
        auto row = std::lower_bound(order.begin(), order.end(), bounds.low,
                                    [](const Row& at, uint64_t low) { return at.address < low; });
        for (; row != order.end() && row->address <= bounds.high; ++row) positions.push_back(row->position);
    }
    std::sort(positions.begin(), positions.end());
    return positions;
}

KernelCode findKernelCode(const CompilationUnit& unit, const finalizer_debug_info::FunctionRecordList& records,
                          bool isVardoProducer) {
    return kernelCodeOf(unit, matchSubprograms(unit.allDies, records, isVardoProducer));
}

KernelCode kernelCodeOf(const CompilationUnit& unit, const std::vector<SubprogramMatch>& matches) {
    KeepSet keep(unit);
    for (const SubprogramMatch& match : matches) {
        if (match.record != nullptr) keep.keepSubtree(*match.die);
    }
    for (const auto& child : unit.root.children) {
        if (child->tag == DW_TAG_variable) keep.keepSubtree(*child);
    }
    keep.closeOverReferences();

    KernelCode code;
    code.kept = keep.takeDies();
    std::vector<SubprogramMatch> leftOut;
    for (const SubprogramMatch& match : matches) {
        if (code.kept.count(match.die) == 0) leftOut.push_back(match);
    }
    code.leftOutSubprograms = leftOut.size();
    code.leftOutCode = unmatchedCode(leftOut);
    // Every kept subprogram, with a record or without (a superset of those
    // the rewrite gives rows to), taken as unmatched for its bounds.
    std::vector<SubprogramMatch> keptMatches;
    for (const SubprogramMatch& match : matches) {
        if (code.kept.count(match.die) != 0) keptMatches.push_back({match.die, nullptr});
    }
    code.keptCode = joined(unmatchedCode(keptMatches));
    return code;
}

void keepKernelCode(std::vector<std::unique_ptr<CompilationUnit>>& units,
                    const finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind) {
    for (const std::unique_ptr<CompilationUnit>& unit : units) {
        const KernelCode code = findKernelCode(*unit, records, producerKind == producerVardo);
        noteLeftOut(*unit, code);
        if (code.kept.size() != unit->allDies.size()) cutDown(*unit, code.kept);
    }
}

std::vector<std::unique_ptr<CompilationUnit>> copyKernelCode(
    const std::vector<std::unique_ptr<CompilationUnit>>& units,
    const finalizer_debug_info::FunctionRecordList& records, uint32_t producerKind, const ProgramIndex* index) {
    const bool isVardoProducer = producerKind == producerVardo;
    std::vector<std::unique_ptr<CompilationUnit>> copies;
    copies.reserve(units.size());
    for (std::size_t position = 0; position < units.size(); ++position) {
        const CompilationUnit& unit = *units[position];
        if (index != nullptr) {
            const KernelCode code =
                kernelCodeOf(unit, matchSubprograms(index->subprograms(position), records, isVardoProducer));
            const std::vector<std::size_t> rows = index->rowsIn(position, code.keptCode);
            copies.push_back(copyUnit(unit, code.kept, &rows));
            noteLeftOut(*copies.back(), code);
        } else {
            const KernelCode code = findKernelCode(unit, records, isVardoProducer);
            copies.push_back(copyUnit(unit, code.kept));
            noteLeftOut(*copies.back(), code);
        }
    }
    return copies;
}

}  // namespace dwarf_info
