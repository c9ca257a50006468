#include "diagnostics/retention_report.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>

#include <dwarf.h>
#include <libdwarf.h>

#include "diagnostics/debug_info_census.h"
#include "dwarf_input/call_site_names.h"
#include "dwarf_input/dwarf_reader.h"
#include "dwarf_input/location_operations.h"
#include "finalizer/finalizer_reader.h"
#include "rewrite/kernel_code.h"
#include "rewrite/location_rewriter.h"
#include "rewrite/subprogram_matcher.h"
#include "rewrite/top_level_variables.h"
#include "rewrite/translation_maps.h"

namespace diagnostics {

namespace retention_reasons {

namespace {

std::string operationName(uint8_t atom) {
    const char* name = nullptr;
    if (dwarf_get_OP_name(atom, &name) == DW_DLV_OK && name != nullptr) return name;
    char text[16];
    std::snprintf(text, sizeof text, "DW_OP_0x%02x", atom);
    return text;
}

}  // namespace

std::string namesNoRegister(uint8_t atom) {
    return "their location starts with " + operationName(atom) + ", which names no front-end register";
}

std::string namesInputDie(uint8_t atom) {
    return "their location uses " + operationName(atom) +
           ", whose operand names a DIE by its offset in the front end's file";
}

}  // namespace retention_reasons

namespace {

using dwarf_info::Attribute;
using dwarf_info::callSiteTagOfDwarf4;
using dwarf_info::CompilationUnit;
using dwarf_info::Die;
using dwarf_info::DwarfReader;
using dwarf_info::LocationListEntry;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::FunctionRecordList;

std::string tagName(uint16_t tag) {
    const char* name = nullptr;
    if (dwarf_get_TAG_name(tag, &name) == DW_DLV_OK && name != nullptr) return name;
    char text[24];
    std::snprintf(text, sizeof text, "DW_TAG_0x%04x", tag);
    return text;
}

bool hasCode(const Die& die) {
    const Attribute* low = die.findAttribute(DW_AT_low_pc);
    const Attribute* high = die.findAttribute(DW_AT_high_pc);
    return low != nullptr && high != nullptr && low->formClass == dwarf_info::classAddress &&
           high->formClass == dwarf_info::classAddress;
}

// One file's census, summed.
struct Tally {
    std::map<uint16_t, uint64_t> tags;
    uint64_t dies = 0;
    uint64_t subprogramsWithCode = 0;
    uint64_t variables = 0;
    uint64_t variablesNonEmpty = 0;
    uint64_t parameters = 0;
    uint64_t parametersNonEmpty = 0;
    uint64_t flags = 0;
    uint64_t frameBases = 0;
    uint64_t callValues = 0;
    uint64_t otherExpressions = 0;
    uint64_t typeSignatures = 0;
    uint64_t lineRows = 0;
    uint64_t sourceFiles = 0;
};

Tally totals(const DebugInfoCensus& census) {
    Tally tally;
    for (const DieFacts& die : census.dies) {
        ++tally.tags[die.tag];
        ++tally.dies;
        tally.subprogramsWithCode += die.tag == DW_TAG_subprogram && die.hasCode;
        if (die.tag == DW_TAG_variable) {
            tally.variables += die.hasLocation;
            tally.variablesNonEmpty += die.nonEmptyLocation;
        } else if (die.tag == DW_TAG_formal_parameter) {
            tally.parameters += die.hasLocation;
            tally.parametersNonEmpty += die.nonEmptyLocation;
        }
        tally.flags += die.flags;
        tally.frameBases += die.hasFrameBase;
        tally.callValues += die.hasCallValue;
        tally.otherExpressions += die.otherExpressions;
        tally.typeSignatures += die.typeSignatures;
    }
    for (const UnitFacts& unit : census.units) {
        tally.lineRows += unit.lineRows;
        tally.sourceFiles += unit.sourceFiles.size();
    }
    return tally;
}

// The matcher's record of each subprogram, kept once asked for: every
// variable asks for its function's.
class RecordIndex {
public:
    RecordIndex(const FunctionRecordList& records, bool isVardoProducer) : records_(records, isVardoProducer) {}

    const FunctionRecord* find(const Die& subprogram) const {
        const auto known = found_.find(&subprogram);
        if (known != found_.end()) return known->second;
        const FunctionRecord* record = records_.recordOf(subprogram);
        found_.emplace(&subprogram, record);
        return record;
    }

private:
    const dwarf_info::SubprogramRecords records_;
    mutable std::unordered_map<const Die*, const FunctionRecord*> found_;
};

const Die* enclosingSubprogram(const Die& die) {
    for (const Die* up = die.parent; up != nullptr; up = up->parent) {
        if (up->tag == DW_TAG_subprogram) return up;
    }
    return nullptr;
}

// The record the location rewrite places a DIE's location with: that of its
// function, or the stand-in record of a unit's global variables. Null where
// the rewrite leaves the location as it is.
const FunctionRecord* placingRecord(const Die& die, const RecordIndex& records, const FunctionRecord& globals) {
    if (const Die* subprogram = enclosingSubprogram(die)) {
        return hasCode(*subprogram) ? records.find(*subprogram) : nullptr;
    }
    const bool global = die.tag == DW_TAG_variable && die.unit != nullptr && die.parent == &die.unit->root;
    return global ? &globals : nullptr;
}

// A function with code that the finalizer has no record of has no native
// code for its variables to live in.
bool inFunctionWithoutRecord(const Die& die, const RecordIndex& records) {
    const Die* subprogram = enclosingSubprogram(die);
    return subprogram != nullptr && hasCode(*subprogram) && records.find(*subprogram) == nullptr;
}

// Whether the finalizer keeps the register over some of the positions a
// description holds over ([0, 0) everywhere; an end of 0 has no bound).
bool heldWhereDescribed(const finalizer_debug_info::RegisterMap::EntryList& entries, const LocationListEntry& entry) {
    const auto last = [](uint64_t end) { return end == 0 ? ~uint64_t(0) : end; };
    for (const finalizer_debug_info::RegisterMap::Entry& held : entries) {
        if (std::max(held.start, entry.lowPc) < std::min(last(held.end), last(entry.highPc))) return true;
    }
    return false;
}

// Why one location description cannot be placed in native terms; none when
// the finalizer's records could place it.
std::optional<std::string> entryReason(const LocationListEntry& entry, dwarf_info::LocationOps ops,
                                       const FunctionRecord& record, bool segmented, const dwarf_info::UnitBytes& bytes) {
    for (const dwarf_info::LocationOp& op : ops) {
        if (dwarf_info::namesDie(op)) return retention_reasons::namesInputDie(op.atom);
    }
    if (!segmented && dwarf_info::isConstantValued(ops)) return std::nullopt;
    const dwarf_info::LocationOp& first = ops.front();
    if (first.atom == DW_OP_fbreg) return std::string(retention_reasons::frameBase);
    if (const std::optional<uint64_t> reg = dwarf_info::operationRegister(first)) {
        const auto* held = record.registerMap.lookupRegister(*reg, record.registerMapVersion);
        if (held == nullptr) return std::string(retention_reasons::noRegisterEntry);
        if (!heldWhereDescribed(*held, entry)) return std::string(retention_reasons::noRegisterEntryWhereHeld);
        for (const dwarf_info::LocationOp& op : ops) {
            if (!dwarf_info::isEntryValue(op)) continue;
            const std::optional<uint64_t> entered = dwarf_info::entryValueRegister(op, bytes);
            if (!entered || !dwarf_info::registerAtEntry(record, *entered))
                return std::string(retention_reasons::entryValueNotHeld);
        }
        return std::nullopt;
    }
    // A segment decides how the rest is built; that is not second-guessed.
    if (segmented) return std::nullopt;
    if (first.atom == DW_OP_addr) return std::string(retention_reasons::frontEndAddress);
    return retention_reasons::namesNoRegister(first.atom);
}

struct LossCause {
    std::string reason;  // empty when nothing in the inputs explains the loss
    std::string note;    // what the merge did, for a loss without a reason
};

// Why a variable's location was lost. Each description of a list holds over
// its own code, so the inputs explain the loss only when none of them can be
// placed; the reason then names why, for each different reason once, in the
// order of the descriptions. When one could have been placed, the loss is
// the merge's, and the note says so.
LossCause locationLossCause(const Die& die, const RecordIndex& records, const FunctionRecord& globals) {
    if (inFunctionWithoutRecord(die, records)) return {retention_reasons::functionWithoutRecord, {}};
    const FunctionRecord* record = placingRecord(die, records, globals);
    const Attribute* location = die.findAttribute(DW_AT_location);
    if (record == nullptr || location == nullptr) return {};
    const bool segmented = die.findAttribute(DW_AT_segment) != nullptr;
    std::vector<std::string> reasons;
    for (const LocationListEntry& described : location->locationList()) {
        const dwarf_info::LocationOps ops = die.operations(described);
        if (ops.empty()) continue;
        // As the rewrite reads it.
        const std::optional<std::vector<dwarf_info::LocationOp>> converted = dwarf_info::describedOperations(die, ops);
        const std::optional<std::string> reason =
            entryReason(described, converted ? dwarf_info::LocationOps(*converted) : ops, *record, segmented,
                        die.unitBytes());
        if (!reason) return {{}, "a description the finalizer's records place is not kept"};
        if (std::find(reasons.begin(), reasons.end(), *reason) == reasons.end()) reasons.push_back(*reason);
    }
    std::string joined;
    for (const std::string& reason : reasons) joined += (joined.empty() ? "" : "; ") + reason;
    return {joined, {}};
}

// Losses of one report, kept per kind and reason in the order first seen.
class LossList {
public:
    void add(const std::string& what, const std::string& reason, uint64_t count, const std::string& note = {}) {
        if (count == 0) return;
        for (RetentionLoss& loss : losses_) {
            if (loss.what == what && loss.reason == reason && loss.note == note) {
                loss.count += count;
                return;
            }
        }
        losses_.push_back({count, what, reason, note});
    }

    // Per kind in the order kinds were first seen, explained before unexplained.
    std::vector<RetentionLoss> ordered() const {
        std::vector<std::string> kinds;
        for (const RetentionLoss& loss : losses_) {
            if (std::find(kinds.begin(), kinds.end(), loss.what) == kinds.end()) kinds.push_back(loss.what);
        }
        std::vector<RetentionLoss> result;
        for (const std::string& kind : kinds) {
            for (bool explained : {true, false}) {
                for (const RetentionLoss& loss : losses_) {
                    if (loss.what == kind && loss.reason.empty() != explained) result.push_back(loss);
                }
            }
        }
        return result;
    }

private:
    std::vector<RetentionLoss> losses_;
};

uint64_t shortfall(uint64_t input, uint64_t output) { return input > output ? input - output : 0; }

// Rows of a unit's input line table outside every subprogram that has code
// and a finalizer record: the line-table reader keeps none of them. A row at
// A lies in [low, high] when some range starting at or below A reaches A,
// which the ranges sorted by start with the running largest end tell at once.
uint64_t rowsOutsideMatchedFunctions(const CompilationUnit& unit, const RecordIndex& records) {
    const dwarf_info::PreReadLineTable* lines = unit.preReadLines.get();
    if (lines == nullptr) return 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    for (const Die* die : unit.allDies) {
        if (die->tag != DW_TAG_subprogram || !hasCode(*die) || records.find(*die) == nullptr) continue;
        ranges.emplace_back(die->findAttribute(DW_AT_low_pc)->address, die->findAttribute(DW_AT_high_pc)->address);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<uint64_t> reach;  // the largest end among ranges[0..i]
    for (const auto& [low, high] : ranges) reach.push_back(reach.empty() ? high : std::max(reach.back(), high));
    uint64_t outside = 0;
    for (const dwarf_info::LineRow& row : lines->table.rows) {
        if (row.endSequence != 0) continue;
        const auto after = std::upper_bound(ranges.begin(), ranges.end(),
                                            std::make_pair(row.address, ~uint64_t(0)));
        const std::size_t starting = static_cast<std::size_t>(after - ranges.begin());
        outside += starting == 0 || reach[starting - 1] < row.address;
    }
    return outside;
}

bool sameTags(const DebugInfoCensus& input, const DebugInfoCensus& output) {
    if (input.dies.size() != output.dies.size()) return false;
    for (std::size_t i = 0; i < input.dies.size(); ++i) {
        if (callSiteTagOfDwarf4(input.dies[i].tag) != callSiteTagOfDwarf4(output.dies[i].tag)) return false;
    }
    return true;
}

// What the explanations draw on: the two censuses, and the input's model
// with the finalizer's records. Without a model (the input could not be read
// into it, or its DIEs do not line up with the census) nothing is explained.
class Evidence {
public:
    // `modelDies` are the model's DIEs that `input` counts.
    Evidence(const DebugInfoCensus& input, const DebugInfoCensus& output, const DwarfReader* model,
             std::vector<const Die*> modelDies, const RecordIndex& records, const FunctionRecord& globals)
        : input(input), output(output), dies(std::move(modelDies)), records(records), globals(globals) {
        paired = sameTags(input, output);
        if (model == nullptr) {
            dies.clear();
            return;
        }
        bool aligned = dies.size() == input.dies.size();
        for (std::size_t i = 0; aligned && i < dies.size(); ++i)
            aligned = callSiteTagOfDwarf4(dies[i]->tag) == callSiteTagOfDwarf4(input.dies[i].tag);
        if (aligned) {
            this->model = model;
        } else {
            dies.clear();
        }
    }

    bool explains() const { return model != nullptr; }

    const DebugInfoCensus& input;
    const DebugInfoCensus& output;
    bool paired = false;  // input and output have the same DIE tree
    const DwarfReader* model = nullptr;
    std::vector<const Die*> dies;  // the model's DIEs, one per input census entry
    const RecordIndex& records;
    const FunctionRecord& globals;
};

// The input's census and the model's DIEs, split into what the merge keeps
// as the kernel's code and what it leaves out. Without a model whose DIEs
// line up with the census, everything counts as kept.
struct KernelSplit {
    DebugInfoCensus kept;
    std::vector<const Die*> keptDies;
    Tally leftOut;
};

KernelSplit splitKernelCode(const DebugInfoCensus& input, const DwarfReader* model, const FunctionRecordList& records) {
    KernelSplit split;
    split.kept.units = input.units;
    std::vector<const Die*> dies;
    if (model != nullptr) {
        for (const auto& unit : model->units) dies.insert(dies.end(), unit->allDies.begin(), unit->allDies.end());
    }
    bool aligned = model != nullptr && dies.size() == input.dies.size();
    for (std::size_t i = 0; aligned && i < dies.size(); ++i)
        aligned = callSiteTagOfDwarf4(dies[i]->tag) == callSiteTagOfDwarf4(input.dies[i].tag);
    if (!aligned) {
        split.kept.dies = input.dies;
        split.keptDies = dies;
        return split;
    }
    dwarf_info::DieSet kept;
    for (const auto& unit : model->units) {
        dwarf_info::KernelCode code = dwarf_info::findKernelCode(*unit, records, model->isVardoProducer());
        kept.insert(code.kept.begin(), code.kept.end());
    }
    DebugInfoCensus leftOut;
    for (std::size_t i = 0; i < dies.size(); ++i) {
        if (kept.count(dies[i]) != 0) {
            split.kept.dies.push_back(input.dies[i]);
            split.keptDies.push_back(dies[i]);
        } else {
            leftOut.dies.push_back(input.dies[i]);
        }
    }
    split.leftOut = totals(leftOut);
    return split;
}

std::vector<RetentionLoss> leftOutList(const Tally& leftOut) {
    LossList list;
    for (const auto& [tag, count] : leftOut.tags)
        list.add(tagName(tag) + " DIEs", retention_reasons::notThisKernelsCode, count);
    list.add("variables with a non-empty location", retention_reasons::notThisKernelsCode, leftOut.variablesNonEmpty);
    list.add("parameters with a non-empty location", retention_reasons::notThisKernelsCode,
             leftOut.parametersNonEmpty);
    return list.ordered();
}

// Per tag, a DWARF 5 call-site tag and its GNU one counted together; the
// loss is named by the tag the input uses.
void addTagLosses(LossList& losses, const Tally& in, const Tally& out) {
    std::map<uint16_t, uint64_t> had;
    std::map<uint16_t, uint64_t> kept;
    std::map<uint16_t, uint16_t> inputTag;
    for (const auto& [tag, count] : in.tags) {
        had[callSiteTagOfDwarf4(tag)] += count;
        inputTag.emplace(callSiteTagOfDwarf4(tag), tag);
    }
    for (const auto& [tag, count] : out.tags) kept[callSiteTagOfDwarf4(tag)] += count;
    for (const auto& [tag, count] : had) losses.add(tagName(inputTag[tag]) + " DIEs", "", shortfall(count, kept[tag]));
}

void addLocationLosses(LossList& losses, const Tally& in, const Tally& out, const Evidence& evidence) {
    if (!evidence.paired) {
        losses.add("variables", "", shortfall(in.variablesNonEmpty, out.variablesNonEmpty));
        losses.add("parameters", "", shortfall(in.parametersNonEmpty, out.parametersNonEmpty));
        return;
    }
    for (const auto& [tag, kind] : {std::pair<uint16_t, const char*>(DW_TAG_variable, "variables"),
                                    std::pair<uint16_t, const char*>(DW_TAG_formal_parameter, "parameters")}) {
        for (std::size_t i = 0; i < evidence.input.dies.size(); ++i) {
            const DieFacts& facts = evidence.input.dies[i];
            if (facts.tag != tag || !facts.nonEmptyLocation || evidence.output.dies[i].nonEmptyLocation) continue;
            const LossCause cause = evidence.explains()
                                        ? locationLossCause(*evidence.dies[i], evidence.records, evidence.globals)
                                        : LossCause{};
            losses.add(kind, cause.reason, 1, cause.note);
        }
    }
}

void addSubprogramLosses(LossList& losses, const Tally& in, const Tally& out, const Evidence& evidence) {
    const uint64_t missing = shortfall(in.subprogramsWithCode, out.subprogramsWithCode);
    if (!evidence.explains()) {
        losses.add("subprograms", "", missing);
        return;
    }
    uint64_t withoutRecord = 0;
    uint64_t strippedWithRecord = 0;
    for (std::size_t i = 0; i < evidence.input.dies.size(); ++i) {
        const DieFacts& facts = evidence.input.dies[i];
        if (facts.tag != DW_TAG_subprogram || !facts.hasCode) continue;
        if (evidence.records.find(*evidence.dies[i]) == nullptr) {
            ++withoutRecord;
        } else if (evidence.paired && !evidence.output.dies[i].hasCode) {
            ++strippedWithRecord;
        }
    }
    // Each one without a record is a loss whether or not it keeps its
    // front-end bounds: no native code is described for it.
    losses.add("subprograms", retention_reasons::noFinalizerRecord, withoutRecord);
    losses.add("subprograms", "", evidence.paired ? strippedWithRecord : shortfall(missing, withoutRecord));
}

// Why the writer leaves out an attribute that mayHoldExpression counts;
// null where it keeps it.
const char* expressionLossReason(const Die& die, const Attribute& attribute) {
    if (!mayHoldExpression(attribute.code) || attribute.form == DW_FORM_ref_sig8) return nullptr;
    if (attribute.formClass == dwarf_info::classLoclistptr || attribute.formClass == dwarf_info::classRangelistptr)
        return retention_reasons::otherListLeftOut;
    if (attribute.formClass != dwarf_info::classExprloc) return nullptr;
    for (const LocationListEntry& entry : attribute.locationList()) {
        if (!dwarf_info::namesNothingOfTheFrontEnd(die.operations(entry)))
            return retention_reasons::otherExpressionLeftOut;
    }
    return nullptr;
}

// Per DIE, as many of those it lost as the model gives a reason for are
// explained, each by its own reason.
void addExpressionLosses(LossList& losses, const Tally& in, const Tally& out, const Evidence& evidence) {
    if (!evidence.paired || !evidence.explains()) {
        losses.add("other expressions and lists", "", shortfall(in.otherExpressions, out.otherExpressions));
        return;
    }
    for (std::size_t i = 0; i < evidence.input.dies.size(); ++i) {
        uint64_t lost = shortfall(evidence.input.dies[i].otherExpressions, evidence.output.dies[i].otherExpressions);
        for (const Attribute& attribute : evidence.dies[i]->attributes) {
            const char* reason = lost > 0 ? expressionLossReason(*evidence.dies[i], attribute) : nullptr;
            if (reason == nullptr) continue;
            losses.add("other expressions and lists", reason, 1);
            --lost;
        }
        losses.add("other expressions and lists", "", lost);
    }
}

void addLineLosses(LossList& losses, const Tally& in, const Tally& out, const Evidence& evidence,
                   const common::LineMappingList* mappings) {
    std::vector<uint64_t> outside(evidence.input.units.size(), 0);
    const bool unitsAligned = evidence.explains() && evidence.model->units.size() == outside.size();
    if (unitsAligned) {
        for (std::size_t i = 0; i < outside.size(); ++i)
            outside[i] = rowsOutsideMatchedFunctions(*evidence.model->units[i], evidence.records);
    }
    uint64_t totalOutside = 0;
    for (uint64_t rows : outside) totalOutside += rows;

    const uint64_t lost = shortfall(in.lineRows, out.lineRows);
    losses.add("line rows", retention_reasons::outsideMatchedFunctions, std::min(lost, totalOutside));
    losses.add("line rows", "", shortfall(lost, totalOutside));
    if (mappings != nullptr) losses.add("line mappings", "", shortfall(out.lineRows, mappings->size()));

    // A unit none of whose rows is kept gets no line program, and with it go
    // its files.
    if (!unitsAligned || evidence.output.units.size() != outside.size()) {
        losses.add("source files", "", shortfall(in.sourceFiles, out.sourceFiles));
        return;
    }
    for (std::size_t i = 0; i < outside.size(); ++i) {
        const UnitFacts& unitIn = evidence.input.units[i];
        const UnitFacts& unitOut = evidence.output.units[i];
        const bool noRowKept = unitIn.lineRows == outside[i] && unitOut.lineRows == 0;
        uint64_t lostFiles = 0;
        for (const std::string& file : unitIn.sourceFiles) lostFiles += unitOut.sourceFiles.count(file) == 0;
        losses.add("source files", noRowKept ? retention_reasons::noLineRowKept : "", lostFiles);
    }
}

std::vector<RetentionCount> countRows(const Tally& input, const Tally& output,
                                      const common::LineMappingList* mappings) {
    std::vector<RetentionCount> counts;
    counts.push_back({"DIEs", 0, input.dies, output.dies});
    std::set<uint16_t> tags;
    for (const auto& entry : input.tags) tags.insert(entry.first);
    for (const auto& entry : output.tags) tags.insert(entry.first);
    auto countOf = [](const std::map<uint16_t, uint64_t>& map, uint16_t tag) {
        const auto found = map.find(tag);
        return found == map.end() ? uint64_t(0) : found->second;
    };
    for (uint16_t tag : tags) counts.push_back({tagName(tag), 1, countOf(input.tags, tag), countOf(output.tags, tag)});
    counts.push_back({"subprograms with code", 0, input.subprogramsWithCode, output.subprogramsWithCode});
    counts.push_back({"variables with a location", 0, input.variables, output.variables});
    counts.push_back({"variables with a non-empty location", 1, input.variablesNonEmpty, output.variablesNonEmpty});
    counts.push_back({"parameters with a location", 0, input.parameters, output.parameters});
    counts.push_back(
        {"parameters with a non-empty location", 1, input.parametersNonEmpty, output.parametersNonEmpty});
    counts.push_back({"flags", 0, input.flags, output.flags});
    counts.push_back({"frame bases", 0, input.frameBases, output.frameBases});
    counts.push_back({"call-site values", 0, input.callValues, output.callValues});
    counts.push_back({"other expressions and lists", 0, input.otherExpressions, output.otherExpressions});
    counts.push_back({"type signatures", 0, input.typeSignatures, output.typeSignatures});
    counts.push_back({"line rows", 0, input.lineRows, output.lineRows});
    if (mappings != nullptr) counts.push_back({"line mappings", 0, input.lineRows, mappings->size()});
    counts.push_back({"source files", 0, input.sourceFiles, output.sourceFiles});
    return counts;
}

// The census of a file; none, with the reason noted, when it fails.
std::optional<DebugInfoCensus> census(const std::string& path, const char* label,
                                      std::vector<std::string>& unreadable) {
    try {
        return takeCensus(path);
    } catch (const std::exception& e) {
        unreadable.push_back(std::string(label) + ": " + e.what());
        return std::nullopt;
    }
}

// The input read into the merge's model; null,
// with the reason noted, when that fails.
std::unique_ptr<DwarfReader> readModel(const std::string& path, std::vector<std::string>& unreadable) {
    auto reader = std::make_unique<DwarfReader>(path);
    try {
        reader->read();
        return reader;
    } catch (const std::exception& e) {
        unreadable.push_back(std::string("input ELF file, read as the merge reads it: ") + e.what());
        return nullptr;
    }
}

std::string plural(uint64_t count, const std::string& what) {
    if (count != 1) return what;
    // "1 variable", "1 line row", "1 DW_TAG_member DIE"
    return what.back() == 's' ? what.substr(0, what.size() - 1) : what;
}

}  // namespace

std::vector<RetentionLoss> RetentionReport::unexplainedLosses() const {
    std::vector<RetentionLoss> result;
    for (const RetentionLoss& loss : losses) {
        if (loss.reason.empty()) result.push_back(loss);
    }
    return result;
}

const RetentionCount* RetentionReport::count(const std::string& what) const {
    for (const RetentionCount& row : counts) {
        if (row.what == what) return &row;
    }
    return nullptr;
}

RetentionReport measureRetention(const std::string& elfPath, const std::string& finalizerPath,
                                 const std::string& mergedPath, uint32_t registerMapVersion,
                                 const common::LineMappingList* mappings) {
    RetentionReport report;
    try {
        const std::optional<DebugInfoCensus> input = census(elfPath, "input ELF file", report.unreadable);
        const std::optional<DebugInfoCensus> output = census(mergedPath, "merged ELF file", report.unreadable);
        if (!input || !output) return report;

        // Without the records or the model every loss stays unexplained.
        FunctionRecordList records;
        try {
            finalizer_debug_info::readFinalizerDebugInfo(finalizerPath, records, registerMapVersion);
        } catch (const std::exception& e) {
            report.unreadable.push_back(std::string("finalizer file: ") + e.what());
        }
        const bool haveRecords = report.unreadable.empty();
        const std::unique_ptr<DwarfReader> model = readModel(elfPath, report.unreadable);
        if (model) dwarf_info::selectTranslationMaps(records, model->producerKind);
        const RecordIndex index(records, model && model->isVardoProducer());
        const FunctionRecord globals = dwarf_info::makeDummyRecord(registerMapVersion);
        const DwarfReader* explaining = haveRecords ? model.get() : nullptr;
        KernelSplit split = splitKernelCode(*input, explaining, records);
        const Evidence evidence(split.kept, *output, explaining, std::move(split.keptDies), index, globals);

        report.counts = countRows(totals(*input), totals(*output), mappings);
        report.leftOut = leftOutList(split.leftOut);

        // Losses are what the kernel's code had and the output has not.
        const Tally in = totals(split.kept);
        const Tally out = totals(*output);
        LossList losses;
        addTagLosses(losses, in, out);
        addSubprogramLosses(losses, in, out, evidence);
        addLocationLosses(losses, in, out, evidence);
        losses.add("flags", "", shortfall(in.flags, out.flags));
        losses.add("frame bases", retention_reasons::frameBaseLeftOut, shortfall(in.frameBases, out.frameBases));
        losses.add("call-site values", retention_reasons::callValueLeftOut, shortfall(in.callValues, out.callValues));
        addExpressionLosses(losses, in, out, evidence);
        losses.add("type signatures", retention_reasons::typeSignatureLeftOut,
                   shortfall(in.typeSignatures, out.typeSignatures));
        addLineLosses(losses, in, out, evidence, mappings);
        report.losses = losses.ordered();
    } catch (const std::exception& e) {
        report.counts.clear();
        report.losses.clear();
        report.unreadable.push_back(std::string("measuring failed: ") + e.what());
    }
    return report;
}

std::string formatRetentionReport(const RetentionReport& report) {
    std::string text;
    char line[256];
    for (const std::string& problem : report.unreadable) text += "not read: " + problem + "\n";
    if (report.counts.empty()) return text;

    const std::string heading = "retention";
    std::size_t width = heading.size();
    for (const RetentionCount& row : report.counts) width = std::max(width, 2 + 2 * row.depth + row.what.size());
    std::snprintf(line, sizeof line, "%-*s %8s %8s\n", static_cast<int>(width), heading.c_str(), "input", "output");
    text += line;
    for (const RetentionCount& row : report.counts) {
        const std::string label = std::string(2 + 2 * row.depth, ' ') + row.what;
        std::snprintf(line, sizeof line, "%-*s %8llu %8llu\n", static_cast<int>(width), label.c_str(),
                      static_cast<unsigned long long>(row.input), static_cast<unsigned long long>(row.output));
        text += line;
    }
    if (!report.leftOut.empty()) {
        text += std::string(retention_reasons::notThisKernelsCode) + "\n";
        for (const RetentionLoss& left : report.leftOut)
            text += "  " + std::to_string(left.count) + " " + plural(left.count, left.what) + "\n";
    }
    if (report.losses.empty()) return text + "lost: nothing\n";
    text += "lost\n";
    for (const RetentionLoss& loss : report.losses) {
        const std::string why = !loss.reason.empty() ? loss.reason
                                : loss.note.empty()   ? std::string(noReasonFound)
                                                      : std::string(noReasonFound) + " (" + loss.note + ")";
        text += "  " + std::to_string(loss.count) + " " + plural(loss.count, loss.what) + ": " + why + "\n";
    }
    return text;
}

}  // namespace diagnostics
