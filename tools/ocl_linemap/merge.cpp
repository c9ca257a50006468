/*
 * Runs the merge command: two input files give one merged ELF file and a listing on standard
 * output. The arguments are checked first, then the output is opened on trial, then the merge
 * writes it; warnings and the optional report follow, because they examine the finished result.
 * Failures leave as UsageError or Failure exceptions, while warnings do not change the exit
 * status.
 */
#include <cerrno>
#include <cstdio>
#include <optional>

#include "command.h"
#include "common/file_handles.h"
#include "diagnostics/retention_report.h"
#include "interface/last_error.h"
#include "interface/line_mapper.h"
#include "kernel_merge.h"
#include "merge/merge_debug_info.h"
#include "mapping_output.h"
#include "platform/platform.h"

namespace ocl_linemap {
namespace {

// "retention": {"unreadable": [...], "counts": [{"what", "depth", "input", "output"}],
//               "notThisKernelsCode": [{"count", "what"}],
//               "lost": [{"count", "what", "reason", "note"}]}, reason "" when none is known.
void writeRetentionJson(JsonWriter& json, const diagnostics::RetentionReport& report) {
    // Starts with a key, so the caller's object must still be open.
    json.key("retention").beginObject();
    json.key("unreadable").beginArray();
    for (const std::string& problem : report.unreadable) json.value(problem);
    json.endArray();
    json.key("counts").beginArray();
    for (const diagnostics::RetentionCount& row : report.counts) {
        json.compact().beginObject().key("what").value(row.what).key("depth").value(row.depth);
        json.key("input").value(row.input).key("output").value(row.output).endObject();
    }
    json.endArray();
    json.key("notThisKernelsCode").beginArray();
    // These entries carry no reason or note: code that belongs to other kernels is kept apart from
    // the losses below, which have both.
    for (const diagnostics::RetentionLoss& left : report.leftOut)
        json.compact().beginObject().key("count").value(left.count).key("what").value(left.what).endObject();
    json.endArray();
    json.key("lost").beginArray();
    for (const diagnostics::RetentionLoss& loss : report.losses) {
        json.compact().beginObject().key("count").value(loss.count).key("what").value(loss.what);
        json.key("reason").value(loss.reason).key("note").value(loss.note).endObject();
    }
    json.endArray();
    json.endObject();
}

// The merge says only that it could not create its output; opening it as
// the merge will, first, lets the system say why.
void requireWritable(const std::string& output) {
    // A successful call need not reset errno, so an older value could otherwise be reported as the
    // reason here.
    errno = 0;
    // Held only within this function, so the trial handle is gone before the merge opens the same
    // path.
    const common::FileHandle file(platform::openOutputFile(output));
    if (file) return;
    // A set errno means that the system gave a reason; zero means that the file was refused
    // without one, which the text below explains.
    if (errno != 0) throw systemFailure(output, errno);
    throw Failure(aboutPath(output, "not a regular file of one link, which the merge does not write through"));
}

int merge(const Arguments& arguments) {
    arguments.requirePositional(2);
    const std::string output = arguments.value("-o");
    // An empty name is refused like a missing option.
    if (output.empty()) throw UsageError("-o OUT is required");
    // libelf writes the merged file in place, seeking back over it, and the
    // mappings go to standard output: a stream cannot hold the file.
    if (output == standardStream) throw UsageError("-o: '-' is not supported: the merged ELF file needs a file name");
    // Standard input can be read through only once, so the second operand would find nothing left.
    if (arguments.positional[0] == standardStream && arguments.positional[1] == standardStream) {
        throw UsageError("only one of ELF and FINALIZER can be '-'");
    }
    // path() is what gets opened, and given() is what messages show. Both objects stay alive to
    // the end of the command, since the warnings and the report open the paths again.
    const InputPath elf(arguments.positional[0]);
    const InputPath finalizer(arguments.positional[1]);
    // Comes before the merge, whose own error could not say why the output does not open.
    requireWritable(output);

    KernelMerge merged;
    // Fills the members of `merged` directly and reports failure by its return value, with the
    // cause in merged.error.
    if (!merge::mergeDebugInfo(elf.path().c_str(), finalizer.path().c_str(), output.c_str(),
                               line_mapper::registerMapVersion, merged.mappings, &merged.mergedElf, &merged.files,
                               &merged.error)) {
        throw Failure("Unable to merge " + elf.given() + " with " + finalizer.given() + ". " +
                      line_mapper::plainReason(merged.error));
    }
    // Must be set before mergeWarnings, which returns nothing for a merge that is not ok.
    merged.ok = true;
    // Reads the inputs by path() and not by the operands, since an operand '-' names a stream that
    // has already been consumed.
    for (const std::string& warning : mergeWarnings(readInput(elf.path()), readInput(finalizer.path()), merged)) {
        printWarning("merge", warning);
    }
    const common::LineMappingList& mappings = merged.mappings;
    const common::FileTable& files = merged.files;
    // Stays empty without --report, and both output forms below test it.
    std::optional<diagnostics::RetentionReport> report;
    if (arguments.has("--report")) {
        // Takes the output by its path, so it can run only once the merge has written the file.
        report = diagnostics::measureRetention(elf.path(), finalizer.path(), output, line_mapper::registerMapVersion,
                                               &mappings);
    }
    // The object is built whole and is all that this form prints to standard output; the "wrote"
    // line belongs to the text form, so that a JSON parser can take the stream as it is.
    if (arguments.has("--json")) {
        std::string text;
        JsonWriter json(text);
        json.beginObject().key("output").value(output);
        writeFilesJson(json, files);
        writeMappingsJson(json, mappings);
        if (report) writeRetentionJson(json, *report);
        json.endObject();
        std::fputs(text.c_str(), stdout);
        return exitOk;
    }
    std::printf("wrote %s\n", printable(output).c_str());
    printFileTable(files);
    printMappings("mappings", mappings, files);
    // Written with fputs because printf would take a percent sign in the report as a conversion.
    if (report) std::fputs(diagnostics::formatRetentionReport(*report).c_str(), stdout);
    return exitOk;
}

}  // namespace

// The option table must agree with the lookups in merge: -o takes a value and is asked for by that
// spelling, also when --output was given, while --json and --report are plain flags.
const Command mergeCommand = {
    "merge",
    "merge ELF FINALIZER -o OUT [--json] [--report]",
    "merge one kernel into a new ELF file",
    "Merges one kernel the way the library does for every kernel of a\n"
    "container: the front end's ELF file and the finalizer debug-info file give\n"
    "OUT, an ELF file whose DWARF describes the native code. Prints the source\n"
    "files and line mappings of the merge, or with --json one object\n"
    "{\"output\", \"files\", \"mappings\"} shaped as in 'show --json'.\n"
    "\n"
    "--report adds what the merge kept: DIEs by tag, variables and parameters\n"
    "with a location, flags, line rows and source files, counted in ELF and in\n"
    "OUT, then what OUT leaves out as not this kernel's code (the functions\n"
    "FINALIZER has no record of, and what only they use), then every loss with\n"
    "its reason where the two inputs give one, e.g.\n"
    "\"4 variables: relative to the front-end frame base, which has no native\n"
    "equivalent\"; a loss they do not explain says \"no reason found\". With\n"
    "--json it is the object's \"retention\" member:\n"
    "{\"unreadable\", \"counts\": [{\"what\", \"depth\", \"input\", \"output\"}],\n"
    " \"notThisKernelsCode\": [{\"count\", \"what\"}],\n"
    " \"lost\": [{\"count\", \"what\", \"reason\", \"note\"}]}, reason \"\" when none is\n"
    "known, and then the note may say what the merge did.\n"
    "\n"
    "ELF or FINALIZER may be '-' for standard input. OUT must be a file: '-'\n"
    "is refused, since the ELF file is written in place. A merge that keeps\n"
    "nothing to map (no DWARF unit, no function of FINALIZER in the DWARF, no\n"
    "line mapping) still succeeds, with a warning on the standard error stream.\n",
    {{{"-o", "--output"}, true}, {{"--json"}}, {{"--report"}}},
    merge,
};

}  // namespace ocl_linemap
