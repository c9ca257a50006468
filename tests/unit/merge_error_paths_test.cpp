// Bad input that reaches the merge from files: every failure the DWARF
// reader, the finalizer file, the rewrite and the output side can raise from
// what it is given ends in a false result that names it, with no output or
// temporary file left behind and nothing added to the merged bytes. The file
// table that saw the failure then takes a good merge as usual.
#include <gtest/gtest.h>

#include <gelf.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "finalizer/finalizer_writer.h"
#include "merge/merge_debug_info.h"
#include "interface/container_writer.h"
#include "ocl_line_mapper.h"
#include "support/dwarf_oracles.h"
#include "support/handle.h"
#include "support/temp_dir.h"

namespace {

// The finalizer file writer; one place to follow it if it moves.
namespace finalizer_file = finalizer_debug_info;

using common::ByteArray;
using finalizer_file::FinalizerFileWriter;
using finalizer_file::Location;
using test_support::TempDir;

std::string fixture(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

// Every front-end position of accumulate_g2_O0.o's two functions, one to one.
FinalizerFileWriter accumulateRecords() {
    FinalizerFileWriter file(3);
    uint32_t base = 0x1000;
    for (const char* name : {"scale", "accumulate"}) {
        auto& function = file.function(name, base);
        for (uint32_t position = 0; position <= 0x200; position += 4) function.index(position, position);
        base += 0x1000;
    }
    return file;
}

// Where one case finds its inputs and writes its output, all inside `dir`.
struct Paths {
    std::string elf;
    std::string finalizer;
    std::string output;
};

using PathMaker = std::function<std::string(const TempDir& dir)>;

PathMaker fixtureFile(const char* name) {
    return [name](const TempDir&) { return fixture(name); };
}

PathMaker bytesFile(ByteArray bytes) {
    return [bytes](const TempDir& dir) {
        test_support::writeFileBytes(dir.file("input.bin"), bytes);
        return dir.file("input.bin");
    };
}

PathMaker finalizerFile(const FinalizerFileWriter& writer) {
    const ByteArray bytes = writer.bytes();
    return [bytes](const TempDir& dir) {
        test_support::writeFileBytes(dir.file("kernel.dbg"), bytes);
        return dir.file("kernel.dbg");
    };
}

PathMaker missing(const char* name) {
    return [name](const TempDir& dir) { return dir.file(name); };
}

// A copy of a 64-bit fixture with some bytes changed. The bytes are patched
// directly: libelf would refuse to write what these files claim.
PathMaker patchedFixture(const char* name, std::function<void(ByteArray&)> edit) {
    return [=](const TempDir& dir) {
        ByteArray bytes = test_support::readFileBytes(fixture(name));
        edit(bytes);
        const std::string path = dir.file("patched.o");
        test_support::writeFileBytes(path, bytes);
        return path;
    };
}

template <typename T>
void put(ByteArray& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Where the header of the section named `section` starts in `bytes`.
std::size_t sectionHeaderOffset(ByteArray& bytes, const char* section) {
    elf_version(EV_CURRENT);
    Elf* elf = elf_memory(reinterpret_cast<char*>(bytes.data()), bytes.size());
    GElf_Ehdr header;
    std::size_t names = 0;
    std::size_t offset = 0;
    if (elf != nullptr && gelf_getehdr(elf, &header) != nullptr && elf_getshdrstrndx(elf, &names) == 0) {
        for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
            GElf_Shdr shdr;
            const char* found = gelf_getshdr(scn, &shdr) != nullptr ? elf_strptr(elf, names, shdr.sh_name) : nullptr;
            if (found != nullptr && std::strcmp(found, section) == 0)
                offset = header.e_shoff + elf_ndxscn(scn) * header.e_shentsize;
        }
    }
    elf_end(elf);
    if (offset == 0) throw std::runtime_error(std::string("no section ") + section);
    return offset;
}

struct Case {
    const char* what;
    PathMaker elf;
    PathMaker finalizer;
    const char* message;
    // libdwarf's own text follows the message after ": ".
    bool detail = false;
    // The output goes into a directory that does not exist.
    bool outputDirectoryMissing = false;
};

FinalizerFileWriter noFunctions() { return FinalizerFileWriter(3); }

// unknown_location_operation.o's function, so that its variable is kept.
FinalizerFileWriter helperRecord() {
    FinalizerFileWriter file(3);
    file.function("helper").index(0, 0);
    return file;
}

FinalizerFileWriter segmentRecord() {
    // Vardo C translates through the offset map; V5 lives in register 7.
    FinalizerFileWriter file(3);
    file.function("kern", 0x100)
        .offset(0, 0)
        .offset(0x40, 0x80)
        .variable("V5", std::vector<finalizer_file::ValueRange>{{0, 0x40, Location::reg(7)}});
    return file;
}

FinalizerFileWriter truncatedFile() {
    FinalizerFileWriter file(3);
    file.function("accumulate").offsetCount(3).offset(0, 0);
    return file;
}

std::vector<Case> cases() {
    const PathMaker empty = finalizerFile(noFunctions());
    const PathMaker good = finalizerFile(accumulateRecords());
    const PathMaker accumulate = fixtureFile("accumulate_g2_O0.o");
    FinalizerFileWriter wrongMagic(3);
    wrongMagic.magic(0x12345678);
    return {
        // The finalizer file, whose failure comes first ...
        {"finalizer file missing", accumulate, missing("none.dbg"), "Failed to open finalizer debug info file."},
        {"finalizer path is a directory", accumulate, [](const TempDir& dir) { return dir.path(); },
         "Failed to read finalizer debug info file."},
        {"finalizer magic", accumulate, finalizerFile(wrongMagic), "Incorrect magic number"},
        {"finalizer file cut short", accumulate, finalizerFile(truncatedFile()),
         "Finalizer debug info file is truncated."},
        // ... also when the ELF file fails too.
        {"finalizer file missing, ELF file missing", missing("none.o"), missing("none.dbg"),
         "Failed to open finalizer debug info file."},
        {"finalizer magic, not an ELF file", bytesFile({'n', 'o', 't', ' ', 'E', 'L', 'F'}), finalizerFile(wrongMagic),
         "Incorrect magic number"},
        {"finalizer file cut short, ELF without DWARF", fixtureFile("no_dwarf.o"), finalizerFile(truncatedFile()),
         "Finalizer debug info file is truncated."},
        // Opening the ELF file.
        {"ELF file missing", missing("none.o"), good, "Could not open input elf file."},
        {"not an ELF file", bytesFile({'n', 'o', 't', ' ', 'E', 'L', 'F'}), good, "Not an ELF file."},
        {"empty file", bytesFile({}), good, "Not an ELF file."},
        {"ELF header cut short", patchedFixture("accumulate_g2_O0.o", [](ByteArray& bytes) { bytes.resize(40); }), good,
         "ELF file truncated at byte 40: its header would end at byte 64."},
        {"ELF without DWARF", fixtureFile("no_dwarf.o"), good, "No Dwarf information in input file"},
        // Units, DIEs and attribute values.
        {"reference into another unit", fixtureFile("cross_unit_reference.o"), empty, "Unchecked error"},
        {"macro information offset", fixtureFile("macro_info_offset.o"), empty, "Unimplemented"},
        {"macro information", fixtureFile("macro_info.o"), empty, "Macro info not supported yet."},
        {"split DWARF unit", fixtureFile("dwarf5_skeleton_unit.o"), empty, "Split DWARF units are not supported"},
        {"range list past its section", fixtureFile("range_list_offset.o"), empty, "Unhandled error."},
        {"unknown producer", fixtureFile("unsupported_producer.o"), good, "Unsupported compiler version"},
        // The rewrite against the finalizer's records.
        {"segment over a plain register", fixtureFile("segment_register_offset.o"), finalizerFile(segmentRecord()),
         "Trying to get offset from invalid operation"},
        // The output side. The DWARF side never reads the program headers.
        {"program headers past the end of the file",
         patchedFixture("accumulate_g2_O0.o",
                        [](ByteArray& bytes) {
                            put<uint64_t>(bytes, offsetof(Elf64_Ehdr, e_phoff), bytes.size() + 0x1000);
                            put<uint16_t>(bytes, offsetof(Elf64_Ehdr, e_phentsize), sizeof(Elf64_Phdr));
                            put<uint16_t>(bytes, offsetof(Elf64_Ehdr, e_phnum), 1);
                        }),
         good, "Failed to copy program header."},
        {"output directory missing", accumulate, good, "Error creating output file.", false, true},
        {"no code to load", fixtureFile("no_text.o"), empty, "No program header and text section size is zero!"},
        {"three-byte index form", fixtureFile("dwarf5_addrx3.o"), empty, "Three-byte index forms are not supported"},
        {"address of an attribute that takes none", fixtureFile("refused_address_attribute.o"), empty,
         "Failed to create address attribute"},
        {"string of an attribute that takes none", fixtureFile("refused_string_attribute.o"), empty,
         "Failed to create string attribute"},
        {"operation without output form", fixtureFile("unknown_location_operation.o"), finalizerFile(helperRecord()),
         "Cannot emit dwarf opcode."},
        {"code alignment not a power of two",
         patchedFixture("accumulate_g2_O0.o",
                        [](ByteArray& bytes) {
                            const std::size_t text = sectionHeaderOffset(bytes, ".text");
                            put<uint64_t>(bytes, text + offsetof(Elf64_Shdr, sh_addralign), 3);
                        }),
         good,
         "Failed to write output ELF."},
    };
}

bool matches(const std::string& error, const Case& c) {
    if (!c.detail) return error == c.message;
    const std::string prefix = std::string(c.message) + ": ";
    return error.size() > prefix.size() && error.compare(0, prefix.size(), prefix) == 0;
}

TEST(MergeErrorPaths, EachFailureIsReportedAndLeavesNothingBehind) {
    TempDir tmp;
    common::FileTable files;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        test_support::ScopedEnv env("TMPDIR", tmp.path());
        const Paths paths{c.elf(dir), c.finalizer(dir),
                          dir.file(c.outputDirectoryMissing ? "gone/out.dbgelf" : "out.dbgelf")};
        const std::vector<std::string> inputs = dir.entries();
        common::LineMappingList mappings;
        const ByteArray sentinel{0xAB, 0xCD};
        ByteArray merged = sentinel;
        std::string error;
        EXPECT_FALSE(merge::mergeDebugInfo(paths.elf.c_str(), paths.finalizer.c_str(),
                                                          paths.output.c_str(), 31, mappings, &merged, &files,
                                                          &error));
        EXPECT_TRUE(matches(error, c)) << error;
        EXPECT_EQ(merged, sentinel);
        EXPECT_FALSE(std::filesystem::exists(paths.output));
        EXPECT_EQ(dir.entries(), inputs);
        EXPECT_TRUE(tmp.entries().empty());

        // The same file table goes on to take a good kernel's files.
        const std::size_t before = files.size();
        const std::string finalizer = finalizerFile(accumulateRecords())(dir);
        mappings.clear();
        merged.clear();
        ASSERT_TRUE(merge::mergeDebugInfo(fixture("accumulate_g2_O0.o").c_str(), finalizer.c_str(),
                                                         dir.file("good.dbgelf").c_str(), 31, mappings, &merged,
                                                         &files, &error))
            << error;
        EXPECT_GT(files.size(), before);
        EXPECT_FALSE(mappings.empty());
        EXPECT_EQ(merged, test_support::readFileBytes(dir.file("good.dbgelf")));
    }
}

// An attribute given twice on one DIE is malformed, but harmless to the
// merge: the output keeps the first value.
TEST(MergeErrorPaths, ARepeatedAttributeKeepsItsFirstValue) {
    TempDir dir;
    const std::string finalizer = finalizerFile(FinalizerFileWriter(3))(dir);
    common::LineMappingList mappings;
    ByteArray merged;
    std::string error;
    ASSERT_TRUE(merge::mergeDebugInfo(fixture("repeated_attribute.o").c_str(), finalizer.c_str(),
                                                     dir.file("out.dbgelf").c_str(), 31, mappings, &merged, nullptr,
                                                     &error))
        << error;
    const auto dump =
        test_support::runCommand("llvm-dwarfdump-14 --debug-info '" + dir.file("out.dbgelf") + "'").output;
    EXPECT_NE(dump.find("DW_AT_decl_line\t(7)"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("DW_AT_decl_line\t(9)"), std::string::npos) << dump;
}

// The same failures through the exported read, all on one handle: each
// ends the read with -1 and no data and leaves no temporary file, and a good
// container read next on the handle is merged and fetched as usual.
TEST(MergeErrorPaths, AHandleStaysUsableAfterFailedReads) {
    TempDir tmp;
    test_support::ScopedEnv env("TMPDIR", tmp.path());
    const ByteArray accumulate = test_support::readFileBytes(fixture("accumulate_g2_O0.o"));
    const ByteArray records = accumulateRecords().bytes();
    const ByteArray none = FinalizerFileWriter(3).bytes();
    FinalizerFileWriter wrongMagic(3);
    wrongMagic.magic(0x12345678);
    struct Kernel {
        const char* what;
        ByteArray elf;
        ByteArray finalizer;
    };
    const Kernel failing[] = {
        {"finalizer magic", accumulate, wrongMagic.bytes()},
        {"not an ELF file", ByteArray{'E', 'L', 'F', '?'}, records},
        {"macro information", test_support::readFileBytes(fixture("macro_info.o")), none},
        {"no code to load", test_support::readFileBytes(fixture("no_text.o")), none},
        {"operation without output form", test_support::readFileBytes(fixture("unknown_location_operation.o")),
         helperRecord().bytes()},
    };
    const ByteArray good = line_mapper::writeContainer({{"accumulate", accumulate, records}});

    test_support::Handle handle;
    for (const Kernel& kernel : failing) {
        SCOPED_TRACE(kernel.what);
        // The good kernel sorts first and is merged before the failing one.
        const ByteArray container =
            line_mapper::writeContainer({{"a", accumulate, records}, {"b", kernel.elf, kernel.finalizer}});
        EXPECT_EQ(OclDbgReadDebugInfo(handle.get(), container.data()), OCL_DBG_FAILED);
        uint64_t size = 0;
        EXPECT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), OCL_DBG_NO_DATA);
        // Not even the first kernel's merged file, nor the one of the good
        // read before.
        EXPECT_TRUE(tmp.files().empty()) << tmp.files().front();

        ASSERT_EQ(OclDbgReadDebugInfo(handle.get(), good.data()), OCL_DBG_SUCCESS);
        ASSERT_EQ(OclDbgGetLineMappings(handle.get(), 0, nullptr, &size), OCL_DBG_SUCCESS);
        std::vector<unsigned char> table(size);
        ASSERT_EQ(OclDbgGetLineMappings(handle.get(), size, table.data(), nullptr), OCL_DBG_SUCCESS);
        uint32_t files = 0;
        uint32_t kernels = 0;
        std::memcpy(&files, table.data() + 4, 4);
        std::memcpy(&kernels, table.data() + 8, 4);
        EXPECT_GT(files, 0u);
        EXPECT_EQ(kernels, 1u);
    }
}

}  // namespace
