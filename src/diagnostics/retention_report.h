// How much of the front end's debug information a merge kept, and why the
// rest is gone: counted in the input ELF file and in the merged one, the
// losses explained from the input and the finalizer file where they can be.
//
//   RetentionReport report = measureRetention(elf, finalizer, merged, 31, &mappings);
//   std::fputs(formatRetentionReport(report).c_str(), stdout);
//   bool clean = report.unexplainedLosses().empty() && report.unreadable.empty();
//
// Both ELF files are counted by one census straight from libdwarf
// (debug_info_census.h). The reasons come from the input read into the
// merge's model (without a rewrite) and from the finalizer's records. What
// the merge leaves out as other code than the kernel's (kernel_code.h) is
// counted apart, as not this kernel's code; the rest of the input's DIEs
// and the output's are paired by their position in pre-order, which the
// merge keeps; when the two trees differ, losses are counted but not
// explained.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/line_mapping.h"

namespace diagnostics {

// The reasons a loss can have, as the report words them.
namespace retention_reasons {
constexpr const char* frameBase = "relative to the front-end frame base, which has no native equivalent";
constexpr const char* noRegisterEntry = "their front-end register has no entry in the finalizer's register map";
constexpr const char* noRegisterEntryWhereHeld =
    "their front-end register has no entry in the finalizer's register map where their location holds";
// An entry value (DW_OP_entry_value) of a register that no finalizer register
// holds whole when the function is entered, or of no single register.
constexpr const char* entryValueNotHeld =
    "their location takes a value from the function's entry that no finalizer register holds whole there";
constexpr const char* frontEndAddress = "at a front-end address, which the finalizer's records do not place";
constexpr const char* functionWithoutRecord = "their function has no finalizer record";
constexpr const char* outsideMatchedFunctions = "outside every matched function";
constexpr const char* noFinalizerRecord = "no finalizer record";
constexpr const char* noLineRowKept = "their unit keeps no line row, so it has no line program";
// Attributes the writer leaves out whatever their form.
constexpr const char* frameBaseLeftOut =
    "they name a front-end register, and no native location is relative to a frame base";
constexpr const char* callValueLeftOut =
    "their expressions name the caller's front-end registers at the call, which the finalizer's records do not "
    "place";
// Of the attributes counted as other expressions and lists.
constexpr const char* otherExpressionLeftOut =
    "their expressions name a front-end register, frame, address or DIE, which nothing translates";
constexpr const char* otherListLeftOut = "they point to front-end lists, which only locations and ranges are rewritten from";
constexpr const char* typeSignatureLeftOut = "they name a type unit by its signature, and the merged file has no type units";
constexpr const char* notThisKernelsCode = "not this kernel's code";
// A location that starts with an operation naming no register, e.g.
// "their location starts with DW_OP_lit0, which names no front-end register".
std::string namesNoRegister(uint8_t atom);
// A location with an operation whose operand is a DIE offset of the input,
// which the merged file cannot keep, e.g. "their location uses
// DW_OP_convert, whose operand names a DIE by its offset in the front end's
// file".
std::string namesInputDie(uint8_t atom);
}  // namespace retention_reasons

// The text a loss without a reason is printed with.
constexpr const char* noReasonFound = "no reason found";

struct RetentionCount {
    std::string what;
    unsigned depth = 0;  // 1 for a row that details the row above it
    uint64_t input = 0;
    uint64_t output = 0;
};

struct RetentionLoss {
    RetentionLoss() = default;
    RetentionLoss(uint64_t count, std::string what, std::string reason, std::string note = {})
        : count(count), what(std::move(what)), reason(std::move(reason)), note(std::move(note)) {}

    uint64_t count = 0;
    std::string what;    // plural noun: "variables", "line rows", "DW_TAG_member DIEs"
    std::string reason;  // empty when nothing in the inputs explains the loss
    // Of a loss without a reason, what the merge did where it is known, e.g.
    // "a description the finalizer's records place is not kept".
    std::string note;

    bool operator==(const RetentionLoss& other) const {
        return count == other.count && what == other.what && reason == other.reason && note == other.note;
    }
};

struct RetentionReport {
    // What could not be read ("merged ELF file: <why>"). Without the census
    // of either ELF file nothing is counted; without the finalizer file or the
    // input's model nothing is explained.
    std::vector<std::string> unreadable;
    std::vector<RetentionCount> counts;  // in the order they are printed
    std::vector<RetentionLoss> losses;   // explained ones first, per kind
    // What the merged file leaves out as other code than the kernel's, no
    // loss: DIEs by tag, then variables and parameters with a non-empty
    // location, each with the reason notThisKernelsCode.
    std::vector<RetentionLoss> leftOut;

    std::vector<RetentionLoss> unexplainedLosses() const;
    // The count named `what` ("line rows", "parameters with a location"), or
    // null when there is none.
    const RetentionCount* count(const std::string& what) const;
};

// Never throws a standard exception: what cannot be read goes into
// `unreadable`. `mappings`, when given, are the merge's line mappings, shown
// beside the line rows.
RetentionReport measureRetention(const std::string& elfPath, const std::string& finalizerPath,
                                 const std::string& mergedPath, uint32_t registerMapVersion,
                                 const common::LineMappingList* mappings = nullptr);

// Plain text: a table of input and output counts, then, when anything was
// left out, "not this kernel's code" with one line per kind ("12
// DW_TAG_subprogram DIEs"), then one line per loss ("3 variables:
// <reason>", "2 variables: no reason found (<note>)"), or "lost: nothing".
std::string formatRetentionReport(const RetentionReport& report);

}  // namespace diagnostics
