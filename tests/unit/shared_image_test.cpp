// Kernels that carry the same ELF image share one read of it. Whatever the
// mix of images and wherever a kernel fails, a read must give the bytes,
// mappings, table, error and left-over files that merging every kernel on
// its own gives.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "dwarf_input/compilation_unit_copy.h"
#include "dwarf_input/dwarf_reader.h"
#include "finalizer/finalizer_writer.h"
#include "interface/line_mapper.h"
#include "interface/merged_elf_files.h"
#include "merge/merge_debug_info.h"
#include "merge/shared_image.h"
#include "support/container_builder.h"
#include "support/dwarf_oracles.h"
#include "support/temp_dir.h"

namespace {

using common::ByteArray;
using finalizer_debug_info::FinalizerFileWriter;

std::string fixturePath(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

// Going through iterators keeps NUL bytes, so a binary object survives whole in the string.
std::string fixture(const std::string& name) {
    const ByteArray bytes = test_support::readFileBytes(fixturePath(name));
    return {bytes.begin(), bytes.end()};
}

// accumulate_g2_O0.o's two functions, placed from `base` on: two kernels of
// one image with different bases differ in every address they write.
std::string accumulateFinalizer(uint32_t base) {
    // The loop below moves `base` on by 0x1000 per function, so accumulateFinalizer(0x1000) puts
    // scale at 0x1000 and accumulate at 0x2000. With 0x8000 they land at 0x8000 and 0x9000.
    FinalizerFileWriter file(3);
    for (const char* name : {"scale", "accumulate"}) {
        auto& function = file.function(name, base);
        // The bound is inclusive, so a function gets 129 entries, at 0, 4, up to 0x200, each
        // position mapped to itself.
        for (uint32_t position = 0; position <= 0x200; position += 4) function.index(position, position);
        base += 0x1000;
    }
    const ByteArray bytes = file.bytes();
    return {bytes.begin(), bytes.end()};
}

// Records of every function, or of `functions` (comma-separated) only.
std::string standInFinalizer(const std::string& fixtureName, int version, const std::string& functions = "") {
    // The directory lives only as long as this call, so the tool's output is read back into memory
    // before returning.
    test_support::TempDir dir;
    const std::string out = dir.file("stand_in.dbg");
    // Paths are put in single quotes for the shell. An empty `functions` leaves the option out
    // altogether, which is how a caller asks for records of all functions.
    const test_support::CommandResult made = test_support::runCommand(
        std::string(LINEMAP_TOOL) + " fake-finalizer '" + fixturePath(fixtureName) + "' -o '" + out +
        "' --format-version " + std::to_string(version) + (functions.empty() ? "" : " --functions " + functions));
    // A failed run is recorded along with what the tool printed, but does not end the calling test
    // here.
    EXPECT_EQ(made.status, 0) << made.output;
    const ByteArray bytes = test_support::readFileBytes(out);
    return {bytes.begin(), bytes.end()};
}

// Mappings as plain tuples, for comparison.
using Rows = std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>;

// The order of the rows is kept, so two lists with the same rows in another order compare as
// different.
Rows rowsOf(const common::LineMappingList& mappings) {
    Rows rows;
    for (const common::LineMapping& m : mappings) rows.emplace_back(m.line, m.column, m.offset, m.fileIndex);
    return rows;
}

// A name whose list is empty keeps its entry, so a kernel that was entered without rows still
// differs from one that was not entered at all.
std::map<std::string, Rows> rowsOf(const std::map<std::string, common::LineMappingList>& mappings) {
    std::map<std::string, Rows> rows;
    for (const auto& [name, list] : mappings) rows[name] = rowsOf(list);
    return rows;
}

// `elf` and `finalizer` hold file contents, not paths. Two kernels share an image when their `elf`
// strings have the same bytes.
struct Kernel {
    std::string name;
    std::string elf;
    std::string finalizer;
};

// Everything a read leaves that a host or the file system can see.
struct Outcome {
    bool ok = false;
    std::string error;
    // Keyed by kernel name. A kernel the read did not get to still has an entry, with no bytes, so
    // the key sets of both paths can be compared as well.
    std::map<std::string, ByteArray> mergedElves;
    std::map<std::string, common::LineMappingList> mappings;
    common::FileTable files;
    ByteArray table;
    // How much the program-wide list of merged files grew during this read, not its full length.
    std::size_t mergedFilesListed = 0;
    std::size_t filesLeft = 0;
};

// The shared path: one read of the whole container.
Outcome readTogether(const std::vector<Kernel>& kernels) {
    test_support::TempDir dir;
    // Set before the read, so that temporary files it creates under TMPDIR land in the empty
    // directory above, where they can be counted.
    test_support::ScopedEnv tmp("TMPDIR", dir.path());
    test_support::ContainerBuilder builder;
    for (const Kernel& kernel : kernels) builder.kernel(kernel.name, kernel.elf, kernel.finalizer);
    const ByteArray container = builder.bytes();
    // The list outlives a single read and may hold entries from earlier cases, so only the
    // difference is taken.
    const std::size_t listedBefore = line_mapper::mergedElfFiles.paths().size();

    line_mapper::LineMapper mapper;
    Outcome outcome;
    // read() returns 0 for success, hence the comparison. The results below are copied out after a
    // failure too, since what a failed read leaves behind is part of the test.
    outcome.ok = mapper.read(container.data(), container.size(), &outcome.error) == 0;
    for (const auto& [name, kernel] : mapper.kernels) outcome.mergedElves[name] = kernel.mergedElf;
    outcome.mappings = mapper.lineMappings;
    outcome.files = mapper.fileTable;
    outcome.table = mapper.table;
    outcome.mergedFilesListed = line_mapper::mergedElfFiles.paths().size() - listedBefore;
    outcome.filesLeft = dir.files().size();
    return outcome;
}

// The unshared path: every kernel merged on its own, in the driver's order,
// until the first failure, and the table laid out from what they gave.
Outcome mergeOneByOne(const std::vector<Kernel>& kernels) {
    // The map sorts by name, which gives the order of the merges below whatever the order of
    // `kernels`. If a name came twice, the later kernel would replace the earlier one. The
    // pointers stay good because `kernels` outlives the map.
    std::map<std::string, const Kernel*> byName;
    for (const Kernel& kernel : kernels) byName[kernel.name] = &kernel;
    test_support::TempDir dir;
    line_mapper::LineMapper mapper;
    Outcome outcome;
    // Starts as true, unlike the default, because the loop only ever turns it off. An empty list
    // of kernels therefore succeeds.
    outcome.ok = true;
    for (const auto& [name, kernel] : byName) {
        // Indexing alone creates the entry, with no bytes, even for a kernel that will not be
        // merged.
        outcome.mergedElves[name];
        // Not a break: the kernels after a failure are skipped but must still get their empty
        // entry above. If k2 of three fails, k3 is listed with no bytes.
        if (!outcome.ok) continue;
        const std::string elf = dir.file(name + ".elf");
        const std::string finalizer = dir.file(name + ".dbg");
        test_support::writeFileBytes(elf, ByteArray(kernel->elf.begin(), kernel->elf.end()));
        test_support::writeFileBytes(finalizer, ByteArray(kernel->finalizer.begin(), kernel->finalizer.end()));
        std::string cause;
        // The one file table is handed from merge to merge and keeps growing, as it does in a read
        // of the whole container. The mappings entry is created by the call itself, so the failing
        // kernel has one and the kernels after it have none.
        if (!merge::mergeDebugInfo(elf.c_str(), finalizer.c_str(), dir.file(name + ".dbgelf").c_str(),
                                   line_mapper::registerMapVersion, mapper.lineMappings[name],
                                   &outcome.mergedElves[name], &mapper.fileTable, &cause)) {
            outcome.ok = false;
            // This repeats the text a read reports, word for word, because expectSame compares the
            // error strings exactly.
            outcome.error = "Unable to merge debug info for " + name + ". " + cause;
            continue;
        }
        // One merged file per success is counted here instead of listing `dir`, which also holds
        // the .elf and .dbg inputs written above.
        ++outcome.filesLeft;
    }
    // A failed read keeps none of its merged files.
    if (!outcome.ok) outcome.filesLeft = 0;
    // On success a merged file is expected in the list exactly once, so both counts are the same
    // number.
    outcome.mergedFilesListed = outcome.filesLeft;
    outcome.mappings = mapper.lineMappings;
    outcome.files = mapper.fileTable;
    // The table is built from the mappings and the file table of all kernels, so it comes after
    // the loop. After a failure it stays empty, and the shared read has to leave it empty too.
    if (outcome.ok) {
        mapper.buildTable();
        outcome.table = mapper.table;
    }
    return outcome;
}

// `alone` is the reference and `together` the result under test. None of the checks is fatal, so
// one run shows all the parts that differ.
void expectSame(const Outcome& together, const Outcome& alone) {
    EXPECT_EQ(together.ok, alone.ok);
    EXPECT_EQ(together.error, alone.error);
    EXPECT_EQ(together.mergedElves, alone.mergedElves);
    EXPECT_EQ(rowsOf(together.mappings), rowsOf(alone.mappings));
    EXPECT_EQ(together.files, alone.files);
    EXPECT_EQ(together.table, alone.table);
    EXPECT_EQ(together.mergedFilesListed, alone.mergedFilesListed);
    EXPECT_EQ(together.filesLeft, alone.filesLeft);
}

// `ok` states the expected result outright. Without it a case in which both paths failed in the
// same way would pass unnoticed.
struct ContainerCase {
    const char* what;
    std::vector<Kernel> kernels;
    bool ok;
};

std::vector<ContainerCase> containerCases() {
    // The contents are loaded once and copied into the kernels, so those built from the same
    // string carry byte-identical images.
    const std::string accumulate = fixture("accumulate_g2_O0.o");
    const std::string generated = fixture("generated_helpers_g5_O2.o");
    const std::string forms = fixture("dwarf5_forms.o");
    const std::string noDwarf = fixture("no_dwarf.o");
    const std::string generatedFinalizer = standInFinalizer("generated_helpers_g5_O2.o", 3);
    const std::string formsFinalizer = standInFinalizer("dwarf5_forms.o", 3);
    // The first list has three images over seven kernels: accumulate in k1, k3 and k6, generated
    // in k2 and k5, forms in k4 and k7. k1 and k6 also have equal finalizer files, while k2 and k5
    // differ in theirs. In the three failing lists k1 is good and k2 is the first kernel with bad
    // input, so k3 is not merged: the merged file of k1 must be gone, and k3 must show no bytes.
    return {
        {"shared and distinct images, interleaved by name, with different finalizer files",
         {{"k1", accumulate, accumulateFinalizer(0x1000)},
          {"k2", generated, generatedFinalizer},
          {"k3", accumulate, accumulateFinalizer(0x8000)},
          {"k4", forms, formsFinalizer},
          {"k5", generated, standInFinalizer("generated_helpers_g5_O2.o", 2)},
          {"k6", accumulate, accumulateFinalizer(0x1000)},
          {"k7", forms, formsFinalizer}},
         true},
        {"a corrupt finalizer file in the middle of a shared image's kernels",
         {{"k1", accumulate, accumulateFinalizer(0x1000)},
          {"k2", accumulate, "not a finalizer file"},
          {"k3", accumulate, accumulateFinalizer(0x2000)}},
         false},
        {"a corrupt finalizer file on the first kernel of a shared image",
         {{"k1", generated, generatedFinalizer},
          {"k2", accumulate, std::string(16, '\xff')},
          {"k3", accumulate, accumulateFinalizer(0x1000)}},
         false},
        {"an image that cannot be read, carried by two kernels after a good one",
         {{"k1", accumulate, accumulateFinalizer(0x1000)},
          {"k2", noDwarf, accumulateFinalizer(0x1000)},
          {"k3", noDwarf, accumulateFinalizer(0x1000)}},
         false},
    };
}

TEST(SharedImage, AReadOfMixedContainersGivesWhatMergingEachKernelAloneGives) {
    for (const ContainerCase& c : containerCases()) {
        SCOPED_TRACE(c.what);
        const Outcome together = readTogether(c.kernels);
        // The error text is printed with a wrong result, so an unexpected failure explains itself.
        EXPECT_EQ(together.ok, c.ok) << together.error;
        expectSame(together, mergeOneByOne(c.kernels));
    }
}

struct MergeResult {
    bool ok = false;
    std::string error;
    ByteArray merged;
    common::LineMappingList mappings;
    common::FileTable files;

    // Lets a test compare two merges in one check. Mappings go through rowsOf, so they are
    // compared by line, column, offset and file index, in order.
    bool operator==(const MergeResult& other) const {
        return ok == other.ok && error == other.error && merged == other.merged && rowsOf(mappings) == rowsOf(other.mappings) &&
               files == other.files;
    }
};

// A null `image` selects the merge that reads the ELF file itself, any other the merge that takes
// the read from the shared image. Both start from a fresh result, so unlike in mergeOneByOne no
// file table is carried from one merge to the next.
MergeResult mergeFiles(merge::SharedImage* image, const std::string& elf, const std::string& finalizer,
                       const std::string& output) {
    MergeResult result;
    result.ok = image != nullptr
                    ? merge::mergeDebugInfo(*image, elf.c_str(), finalizer.c_str(), output.c_str(),
                                            line_mapper::registerMapVersion, result.mappings, &result.merged,
                                            &result.files, &result.error)
                    : merge::mergeDebugInfo(elf.c_str(), finalizer.c_str(), output.c_str(),
                                            line_mapper::registerMapVersion, result.mappings, &result.merged,
                                            &result.files, &result.error);
    return result;
}

// One image merged again and again against finalizer files that move its
// code: a rewrite that reached the shared model would show in a later merge.
// A read that failed fails each later merge of the image with the same text.
TEST(SharedImage, EachMergeOfAnImageIsTheMergeOfItsOwnFiles) {
    test_support::TempDir dir;
    struct Image {
        // Null stands for truncated.o, which is written to the temporary directory below and has
        // no fixture of its own.
        const char* fixture;
        std::vector<std::string> finalizers;
    };
    // The first 700 bytes of a good object: the file starts as an ELF file should, but what lies
    // further on is cut off.
    const std::string truncated = fixture("accumulate_g2_O0.o").substr(0, 700);
    test_support::writeFileBytes(dir.file("truncated.o"), ByteArray(truncated.begin(), truncated.end()));
    // The third finalizer file of the first image is bad and the fourth equals the first, so a
    // merge that fails on its finalizer file must leave the shared image usable. The last two
    // images have two good finalizer files each, which makes the second merge repeat the failure
    // of the first.
    const Image images[] = {
        {"accumulate_g2_O0.o", {accumulateFinalizer(0x1000), accumulateFinalizer(0x9000), "bad",
                                accumulateFinalizer(0x1000)}},
        {"dwarf5_forms.o", {standInFinalizer("dwarf5_forms.o", 3), standInFinalizer("dwarf5_forms.o", 1)}},
        {"no_dwarf.o", {accumulateFinalizer(0x1000), accumulateFinalizer(0x1000)}},
        {nullptr, {accumulateFinalizer(0x1000), accumulateFinalizer(0x1000)}},  // truncated.o
    };
    for (const Image& image : images) {
        const std::string elf = image.fixture != nullptr ? fixturePath(image.fixture) : dir.file("truncated.o");
        SCOPED_TRACE(elf);
        // One shared image per ELF file, kept over all its finalizer files. Declared inside the
        // inner loop it would be new for each merge and nothing would be shared.
        merge::SharedImage shared;
        for (std::size_t i = 0; i < image.finalizers.size(); ++i) {
            const std::string finalizer = dir.file("f" + std::to_string(i) + ".dbg");
            test_support::writeFileBytes(finalizer,
                                         ByteArray(image.finalizers[i].begin(), image.finalizers[i].end()));
            // Both merges get the same input paths and differ only in where they write, so neither
            // overwrites the output of the other.
            const MergeResult alone = mergeFiles(nullptr, elf, finalizer, dir.file("alone.dbgelf"));
            const MergeResult together = mergeFiles(&shared, elf, finalizer, dir.file("shared.dbgelf"));
            EXPECT_EQ(together, alone) << "merge " << i << ": " << together.error << " / " << alone.error;
        }
    }
}

// Kernels of one program each keep the line rows of their own functions,
// which a merge from the shared read takes from the program's rows by
// address: functions that abut left-out ones, the first and the last, and
// ones apart, at both settings and in DWARF 5.
TEST(SharedImage, AKernelOfAProgramKeepsTheRowsAMergeAloneKeeps) {
    test_support::TempDir dir;
    // No function is in two of these lists, so each merge needs rows that the merges before it
    // left out. If a merge dropped rows from the shared read itself and not from its own copy, a
    // later list would come up short.
    const char* const subsets[] = {"kernel1,helper3,helper4", "helper0", "kernel3", "helper5,helper7,helper23",
                                   "helper9"};
    for (const char* name :
         {"generated_helpers_g2_O0.o", "generated_helpers_plain_g4_O2.o", "generated_helpers_g5_O2.o"}) {
        SCOPED_TRACE(name);
        const std::string elf = fixturePath(name);
        // Lives across all the lists, so the merges after the first work from a read that has
        // already served another kernel.
        merge::SharedImage shared;
        for (const char* functions : subsets) {
            SCOPED_TRACE(functions);
            const std::string records = standInFinalizer(name, 3, functions);
            // The same path is rewritten for each list, so the records must be read anew for each
            // merge even though the image is not.
            const std::string finalizer = dir.file("kernel.dbg");
            test_support::writeFileBytes(finalizer, ByteArray(records.begin(), records.end()));
            const MergeResult alone = mergeFiles(nullptr, elf, finalizer, dir.file("alone.dbgelf"));
            const MergeResult together = mergeFiles(&shared, elf, finalizer, dir.file("shared.dbgelf"));
            // Two merges that failed alike, or that both kept no rows, would compare equal and
            // prove nothing. This check and the next rule that out.
            ASSERT_TRUE(alone.ok) << alone.error;
            EXPECT_FALSE(alone.mappings.empty());
            EXPECT_EQ(together, alone) << together.error;
        }
    }
}

// The copy owns everything it points to, blocks included: it is checked
// against what the original held once the original is gone.
TEST(SharedImage, AUnitCopyOwnsAllItPointsTo) {
    // Values only, with no pointer into the reader: these records are compared after the reader
    // has been destroyed.
    struct AttributeSeen {
        uint16_t code;
        std::string string;
        // Empty when the attribute has no block bytes to be found, which is not the same as a
        // block of length zero.
        std::optional<std::vector<unsigned char>> block;
    };
    struct DieSeen {
        uint64_t sectionOffset;
        std::size_t children;
        std::vector<AttributeSeen> attributes;
    };
    // Finds the bytes through the unit the DIE belongs to, so for a copied DIE it shows whether
    // the copy can resolve the block by itself.
    const auto blockOf = [](const dwarf_info::Die& die, const dwarf_info::Attribute& attribute) {
        const unsigned char* bytes = die.unitBytes().find(attribute.block);
        return bytes != nullptr ? std::optional<std::vector<unsigned char>>({bytes, bytes + attribute.block.length})
                                : std::nullopt;
    };
    // Counts over all three files, so that the check at the end can tell that some of the block
    // comparisons were about real bytes.
    std::size_t blocksSeen = 0;
    for (const char* name : {"accumulate_g2_O0.o", "dwarf5_forms.o", "generated_helpers_g5_O2.o"}) {
        SCOPED_TRACE(name);
        // Held by pointer so that it can be destroyed in the middle of the test, while the copies
        // live on.
        auto reader = std::make_unique<dwarf_info::DwarfReader>(fixturePath(name));
        reader->read();
        std::vector<std::unique_ptr<dwarf_info::CompilationUnit>> copies;
        std::vector<std::vector<DieSeen>> seen;
        std::vector<std::optional<std::size_t>> rowsSeen;
        for (const auto& original : reader->units) {
            // The set names the DIEs to copy. With all of them in it the copy must match the
            // original one to one.
            const dwarf_info::DieSet everything(original->allDies.begin(), original->allDies.end());
            copies.push_back(dwarf_info::copyUnit(*original, everything));
            // Tells a unit without lines read in advance from one whose line table has zero rows.
            rowsSeen.push_back(original->preReadLines ? std::optional<std::size_t>(original->preReadLines->table.rows.size())
                                                      : std::nullopt);
            std::vector<DieSeen>& dies = seen.emplace_back();
            for (const dwarf_info::Die* die : original->allDies) {
                DieSeen& one = dies.emplace_back(DieSeen{die->sectionOffset, die->children.size(), {}});
                for (const dwarf_info::Attribute& attribute : die->attributes)
                    one.attributes.push_back({attribute.code, std::string(die->text(attribute)), blockOf(*die, attribute)});
            }
        }
        // From here on, anything in a copy that still pointed into the original would dangle. The
        // checks below read strings, blocks, parents and references through the copies alone.
        reader.reset();
        for (std::size_t u = 0; u < copies.size(); ++u) {
            const dwarf_info::CompilationUnit& copy = *copies[u];
            const std::set<const dwarf_info::Die*> own(copy.allDies.begin(), copy.allDies.end());
            // Fatal, because the loop below uses the same index for the copy and for what was
            // seen.
            ASSERT_EQ(copy.allDies.size(), seen[u].size());
            // The root comes first, which is why the parent check below starts at index 1.
            EXPECT_EQ(copy.allDies.front(), &copy.root);
            for (std::size_t i = 0; i < copy.allDies.size(); ++i) {
                const dwarf_info::Die& die = *copy.allDies[i];
                const DieSeen& from = seen[u][i];
                EXPECT_EQ(die.unit, &copy);
                EXPECT_EQ(die.sectionOffset, from.sectionOffset);
                EXPECT_EQ(die.children.size(), from.children);
                if (i > 0) {
                    // The parent must be a DIE of the copy itself. One that was left pointing at
                    // the original tree would not be in the set.
                    EXPECT_EQ(own.count(die.parent), 1u);
                }
                ASSERT_EQ(die.attributes.size(), from.attributes.size());
                for (std::size_t a = 0; a < die.attributes.size(); ++a) {
                    const dwarf_info::Attribute& attribute = die.attributes[a];
                    EXPECT_EQ(attribute.code, from.attributes[a].code);
                    EXPECT_EQ(die.text(attribute), from.attributes[a].string);
                    EXPECT_EQ(blockOf(die, attribute), from.attributes[a].block);
                    // Many attributes refer to no DIE. Those that do must lead to one inside the
                    // copy, as parents do.
                    if (attribute.referencedDie != nullptr) {
                        EXPECT_EQ(own.count(attribute.referencedDie), 1u);
                    }
                    if (from.attributes[a].block) ++blocksSeen;
                }
            }
            // Both or neither must have lines. It is fatal because the row count below is read
            // through both.
            ASSERT_EQ(copy.preReadLines != nullptr, rowsSeen[u].has_value());
            if (copy.preReadLines) {
                EXPECT_EQ(copy.preReadLines->table.rows.size(), *rowsSeen[u]);
            }
        }
    }
    // dwarf5_forms.o's DW_FORM_data16 constant is a block among others.
    EXPECT_GT(blocksSeen, 0u);
}

}  // namespace
