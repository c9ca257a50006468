// Writes the seed corpora of the fuzz targets, one folder per target:
//
//   linemap-fuzz-seeds OUT_DIR FIXTURE_DIR
//
// The merge seeds pair every clang-compiled fixture object in FIXTURE_DIR
// unoptimised and at -O2, at every DWARF version (NAME_g{2,3,4,5}_O{0,2}.o),
// with a finalizer file whose function blocks follow the object's function
// symbols, so that the merge gets past its first steps. -O3 builds are left
// out: they hold what the -O2 ones do. The small hand-written objects (below
// 16 KiB: DWARF 5 forms, unit types and list tables, DWARF 3 and 4 location
// lists, refused attributes) are seeds too, each with its finalizer file:
// they reach the paths a compiler's output rarely does in a few hundred
// bytes.
#include <gelf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "finalizer/finalizer_writer.h"
#include "interface/container_writer.h"
#include "interface/line_mapper.h"
#include "support/container_builder.h"
#include "support/elf_file.h"
#include "support/temp_dir.h"
#include "targets/target_inputs.h"

namespace {

namespace fs = std::filesystem;
using common::ByteArray;
using finalizer_debug_info::FinalizerFileWriter;
using finalizer_debug_info::FrameRange;
using finalizer_debug_info::Location;
using finalizer_debug_info::Range;
using finalizer_debug_info::Save;
using finalizer_debug_info::ValueRange;

// Writes seeds to root/target/name and remembers in started_ which target folders this run has
// already emptied. The folder of a target that gets no seed in this run is left as it was.
class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    // A target's folder is emptied before its first seed, so that no seed of
    // an earlier run (of a fixture since removed, say) stays behind.
    void write(const std::string& target, const std::string& name, const ByteArray& bytes) {
        // insert reports true only for the first seed of a target, so later seeds join the earlier
        // ones instead of wiping them.
        if (started_.insert(target).second) {
            fs::remove_all(root_ / target);
            fs::create_directories(root_ / target);
        }
        test_support::writeFileBytes((root_ / target / name).string(), bytes);
        ++written_;
    }
    int written() const { return written_; }

private:
    fs::path root_;
    std::set<std::string> started_;
    int written_ = 0;
};

// Copies the characters without a terminator, so "elf-b" becomes five bytes.
ByteArray bytesOf(const std::string& text) { return {text.begin(), text.end()}; }

// Version 1: plain variables, both translation tables.
ByteArray finalizerVersion1() {
    FinalizerFileWriter file(1);
    file.function("kernel_main", 0x40)
        .offset(0, 0x0)
        .offset(16, 0x20)
        .offset(32, 0x48)
        .index(0, 0x0)
        .index(8, 0x10)
        .variable("V5", Location::reg(7, 1))
        .variable("T1", Location::memory(0x80000010));
    // A second block with a different base and no variables, so that a reader also has to step
    // from one function to the next.
    file.function("helper", 0x200).offset(0, 0x0).index(0, 0x0).index(4, 0x8);
    return file.bytes();
}

// Version 2: ranges that end one past the stored end, a repeated key.
ByteArray finalizerVersion2() {
    FinalizerFileWriter file(2);
    // Offset key 0 is given twice, with the values 0x0 and 0x99. The variables cover two ranges,
    // an empty range list and an empty name.
    file.function("kernel_main", 0)
        .offset(0, 0x0)
        .offset(0, 0x99)
        .offset(24, 0x30)
        .index(0, 0x0)
        .index(12, 0x18)
        .variable("V9", Location::reg(3), {{0, 4}, {5, 9}})
        .variable("V10", Location::memory(0x10), {})
        .variable("", Location::reg(1));
    return file.bytes();
}

// Version 3: ranges with their own locations, subroutines and the whole
// call-frame block.
ByteArray finalizerVersion3() {
    FinalizerFileWriter file(3);
    file.function("kernel_main", 0x100)
        .offset(0, 0x0)
        .offset(16, 0x10)
        .offset(32, 0x20)
        .index(0, 0x0)
        .index(16, 0x10)
        .variable("V5", {{0, 9, Location::reg(7)}, {10, 20, Location::memory(0x80000010)}})
        .variable("V6", std::vector<ValueRange>{})
        .subroutine("inlined_helper", 4, 12, {{4, 8, Location::reg(2, 3)}})
        .frameWord(0x1234)
        .framePointer({{0, 64, Location::reg(1)}})
        .callerFramePointer({{4, 60, Location::reg(126, 2)}})
        .returnAddress({{0, 64, Location::reg(125)}})
        .save(8, {Save::inReg(32, 4, 3), Save::inMem(64, 8, 0x80000020)})
        .save(24, {Save::inReg(32, 4, 3)})
        .secondSave(8, {Save::inMem(96, 4, 0x10)});
    // Has no offset entries, unlike the first function, so its translation can come only from the
    // index table.
    file.function("helper", 0x300)
        .index(0, 0x0)
        .index(4, 0x8)
        .framePointer({}, 7)  // a set flag with no interval
        .returnAddress({{0, 8, Location::memory(0x4)}});
    return file.bytes();
}

struct FunctionSymbol {
    std::string name;
    uint64_t size = 0;
};

// Collects the STT_FUNC symbols of each SHT_SYMTAB section in table order and throws when the file
// cannot be opened as ELF. Names are copied into strings because elf_strptr returns pointers into
// the ELF handle's data, which do not outlive elf.
std::vector<FunctionSymbol> functionSymbols(const std::string& path) {
    test_support::ElfFile elf(path);
    if (elf.get() == nullptr) throw std::runtime_error("not an ELF file: " + path);
    std::vector<FunctionSymbol> functions;
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf.get(), section)) != nullptr) {
        GElf_Shdr header;
        if (gelf_getshdr(section, &header) == nullptr || header.sh_type != SHT_SYMTAB) continue;
        Elf_Data* data = elf_getdata(section, nullptr);
        // An entry size of zero would make the division in the loop below divide by zero.
        if (data == nullptr || header.sh_entsize == 0) continue;
        // The section size over the entry size gives the symbol count: 240 bytes of 24-byte ELF64
        // symbols are 10 entries.
        for (std::size_t i = 0; i < header.sh_size / header.sh_entsize; ++i) {
            GElf_Sym symbol;
            if (gelf_getsym(data, static_cast<int>(i), &symbol) == nullptr) continue;
            if (GELF_ST_TYPE(symbol.st_info) != STT_FUNC) continue;
            // For a symbol table, sh_link is the section index of the string table that holds its
            // names.
            const char* name = elf_strptr(elf.get(), header.sh_link, symbol.st_name);
            if (name != nullptr) functions.push_back({name, symbol.st_size});
        }
    }
    return functions;
}

// One function block per function symbol: every fourth position of the
// function maps to twice its offset, as if the native code were twice as
// long, in both tables.
ByteArray finalizerFor(const std::vector<FunctionSymbol>& functions, int version) {
    FinalizerFileWriter file(version);
    // Each function gets its own base: 0x1000 for the first, 0x2000 for the second, and so on.
    uint32_t base = 0x1000;
    for (const FunctionSymbol& function : functions) {
        auto& block = file.function(function.name, base);
        const auto size = static_cast<uint32_t>(function.size);
        // The bound is inclusive, so a function of size 0 still gets the entry for position 0. A
        // size of 10 gives positions 0, 4 and 8, mapped to 0, 8 and 16.
        for (uint32_t position = 0; position <= size; position += 4) {
            block.offset(position, 2 * position).index(position, 2 * position);
        }
        if (version == 3) {
            // The variable moves from a register to memory with a gap of 8 between the ranges: a
            // size of 40 gives 0 to 20 and 28 to 40. The frame ranges end at 2 * size, here 80, to
            // match the doubled native offsets.
            const auto middle = static_cast<uint16_t>(size / 2);
            block.variable("V5", {{0, middle, Location::reg(12)},
                                  {static_cast<uint16_t>(middle + 8), static_cast<uint16_t>(size),
                                   Location::memory(0x40)}})
                .framePointer({{0x10, 2 * size, Location::reg(1)}})
                .returnAddress({{0, 2 * size, Location::reg(125)}})
                .save(base + 0x10, {Save::inReg(64, 4, 5)});
        } else {
            // Before version 3 a variable has one location, not one for each range, so the simpler
            // overload is used.
            block.variable("V5", Location::reg(12));
        }
        base += 0x1000;
    }
    return file.bytes();
}

void writeFinalizerSeeds(SeedWriter& seeds) {
    seeds.write("fuzz_finalizer", "version1", finalizerVersion1());
    seeds.write("fuzz_finalizer", "version2", finalizerVersion2());
    seeds.write("fuzz_finalizer", "version3", finalizerVersion3());
    seeds.write("fuzz_finalizer", "no-functions", FinalizerFileWriter(3).bytes());
    FinalizerFileWriter longName(3);
    // The key is the largest 32-bit value. No 32-bit position lies past it, a case that the
    // finalizer target checks separately.
    longName.function(std::string(255, 'n')).index(0xffffffffu, 0x10);
    seeds.write("fuzz_finalizer", "long-name-last-key", longName.bytes());
}

// elfImage and finalizer are the sample pair returned by writeMergeSeeds, so that one container
// holds a real object and not just placeholder text.
void writeContainerSeeds(SeedWriter& seeds, const ByteArray& elfImage, const ByteArray& finalizer) {
    using line_mapper::writeContainer;
    seeds.write("fuzz_container", "kernels0", writeContainer({}));
    seeds.write("fuzz_container", "kernels1", writeContainer({{"kernel", elfImage, finalizer}}));
    // The names are out of alphabetical order, and the second kernel has an empty finalizer part.
    seeds.write("fuzz_container", "kernels2", writeContainer({{"b", bytesOf("elf-b"), bytesOf("fin-b")},
                                                              {"a", bytesOf("elf-a"), {}}}));
    // The name "b" comes twice, around a kernel with empty contents. The later "b" replaces the
    // earlier one when parsed, so two kernels remain.
    seeds.write("fuzz_container", "kernels3-duplicate",
                writeContainer({{"b", bytesOf("1"), bytesOf("2")},
                                {"ab", {}, {}},
                                {"b", bytesOf("elf-b2"), bytesOf("fin-b2")}}));
    // This seed and the next are put together with ContainerBuilder because they set fields by
    // hand that the kernel lists given to writeContainer do not carry.
    seeds.write("fuzz_container", "oversized-name-field",
                test_support::ContainerBuilder().header(0xA5).kernel("k", "ELF", "FIN", 9).kernel("", "", "x").bytes());
    // Announces three kernels but holds one.
    seeds.write("fuzz_container", "count-past-end",
                test_support::ContainerBuilder().kernel("k", "e", "f").count(3).bytes());
}

// The table the library lays out for the same files and kernels.
ByteArray builtTable(const common::FileTable& files, const fuzz_targets::KernelMappings& kernels) {
    // Fills the mapper's members directly, without a container or a merge, since buildTable works
    // from these. When a kernel name repeats, the last records win.
    line_mapper::LineMapper mapper;
    mapper.fileTable = files;
    for (const auto& [name, records] : kernels) mapper.lineMappings[name] = records;
    mapper.buildTable();
    return mapper.table;
}

void writeTableSeeds(SeedWriter& seeds) {
    using fuzz_targets::encodeTableInput;
    // The first and third entries are equal, and the second has no directory, so index and content
    // cannot be confused unnoticed.
    const common::FileTable files{{"x.cl", "a/b"}, {"y.cl", ""}, {"x.cl", "a/b"}};
    // Unsorted names, one of them a prefix of another ("al" and "alpha"), a kernel without
    // mappings, and fields at the 32-bit maximum.
    const fuzz_targets::KernelMappings kernels{
        {"zeta", {{1, 2, 3, 4}, {5, 6, 7, 0xffffffffu}}}, {"alpha", {}}, {"al", {{0xffffffffu, 0, 0, 1}}}};
    seeds.write("fuzz_table", "empty", encodeTableInput({}, {}));
    seeds.write("fuzz_table", "one-file-one-kernel", encodeTableInput({{"a.cl", ""}}, {{"k", {{3, 1, 0x40, 0}}}}));
    seeds.write("fuzz_table", "several", encodeTableInput(files, kernels));
    // Whole tables, for the decoders that read the input itself as one.
    seeds.write("fuzz_table", "table-empty", builtTable({}, {}));
    seeds.write("fuzz_table", "table-several", builtTable(files, kernels));
}

// Merge pairs from every clang-compiled fixture object; returns the bytes of
// one of them for the container seeds.
std::pair<ByteArray, ByteArray> writeMergeSeeds(SeedWriter& seeds, const fs::path& fixtureDir) {
    const std::regex compiled(R"(.+_g[2-5]_O[02]\.o)");
    const std::regex anyBuild(R"(.+_g[2-5]_O[0-3]\.o)");
    constexpr std::uintmax_t smallObject = 16 * 1024;
    std::vector<fs::path> objects;
    for (const auto& entry : fs::directory_iterator(fixtureDir)) {
        const std::string name = entry.path().filename().string();
        const bool handWritten = entry.path().extension() == ".o" && !std::regex_match(name, anyBuild) &&
                                 entry.is_regular_file() && entry.file_size() < smallObject;
        if (std::regex_match(name, compiled) || handWritten) objects.push_back(entry.path());
    }
    std::sort(objects.begin(), objects.end());
    if (objects.empty()) throw std::runtime_error("no compiled fixture objects in " + fixtureDir.string());

    std::pair<ByteArray, ByteArray> sample;
    for (const fs::path& object : objects) {
        const ByteArray elf = test_support::readFileBytes(object.string());
        const std::vector<FunctionSymbol> functions = functionSymbols(object.string());
        const std::string stem = object.stem().string();
        const ByteArray finalizer = finalizerFor(functions, 3);
        seeds.write("fuzz_merge", stem + "-v3", fuzz_targets::encodeMergeInput(elf, finalizer));
        if (stem.find("_O0") != std::string::npos) {
            seeds.write("fuzz_merge", stem + "-v2", fuzz_targets::encodeMergeInput(elf, finalizerFor(functions, 2)));
        }
        if (sample.first.empty()) sample = {elf, finalizer};
    }
    seeds.write("fuzz_merge", "wrong-magic",
                fuzz_targets::encodeMergeInput(sample.first, FinalizerFileWriter(3).magic(0).bytes()));
    seeds.write("fuzz_merge", "no-elf", fuzz_targets::encodeMergeInput({}, finalizerVersion3()));
    return sample;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: linemap-fuzz-seeds OUT_DIR FIXTURE_DIR\n");
        return 2;
    }
    try {
        SeedWriter seeds(argv[1]);
        writeFinalizerSeeds(seeds);
        writeTableSeeds(seeds);
        // Has to run before writeContainerSeeds, which needs the pair it returns.
        const auto [elf, finalizer] = writeMergeSeeds(seeds, argv[2]);
        writeContainerSeeds(seeds, elf, finalizer);
        std::printf("linemap-fuzz-seeds: %d seeds in %s\n", seeds.written(), argv[1]);
    } catch (const std::exception& e) {
        // Seeds written before the failure stay on disk; the exit status tells that the corpus is
        // incomplete.
        std::fprintf(stderr, "linemap-fuzz-seeds: %s\n", e.what());
        return 1;
    }
    return 0;
}
