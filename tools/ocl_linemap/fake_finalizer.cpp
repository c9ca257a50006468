// A made-up finalizer debug-info file for an ELF file, so that the library
// can be tried without a finalizer. Nothing in it comes from native code: the
// layout below is invented, deterministic and the same for every input.
//
//   Functions   one record per subprogram with code, in DIE order, named as
//               the DWARF names it with ".", "@" and "?" replaced by "_"
//               (the library compares names that way).
//   Positions   a front-end position is address - low_pc. The offset and the
//               index table both hold the positions 0, high_pc - low_pc and
//               every line-row address inside the function, each mapped to
//               the native offset 2 x position.
//   Placement   the first function starts at native offset 0; each next one
//               at the first multiple of 0x100 above the previous one's
//               native end, base + 2 x (high_pc - low_pc).
//   Variables   each front-end register n in the locations of the function's
//               variables lives in finalizer register n + 32 over the whole
//               function ("V<n>"); one more variable, "V<m>" with m one above
//               the largest such register (0 without any; 17 for 16, whose
//               name the register map has built in), is in memory at offset
//               0x40.
//   Version 3   subroutines: none. Call frame: frame pointer in register 1
//               over the whole native function; one save map entry at native
//               offset base + 8 that saves register 2 into register 127.
//   --functions keeps only the named records (a kernel and its callees, as a
//               finalizer writes them for one kernel), laid out from 0.
#include <algorithm>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "command.h"
#include "finalizer/finalizer_writer.h"
#include "kernel_code_reader.h"

namespace ocl_linemap {
namespace {

namespace fdi = finalizer_debug_info;

constexpr uint64_t functionAlignment = 0x100;
constexpr uint64_t registerShift = 32;
constexpr uint32_t memorySlot = 0x40;
constexpr uint16_t framePointerRegister = 1;
constexpr uint16_t savedRegister = 2;
constexpr uint16_t saveDestination = 127;
constexpr uint32_t saveOffset = 8;
// The register map holds an entry of this name before any is read.
constexpr uint64_t builtInRegister = 16;

uint32_t nativeOffset(uint64_t position) { return static_cast<uint32_t>(2 * position); }

std::string recordName(std::string name) {
    std::replace_if(
        name.begin(), name.end(), [](char c) { return c == '.' || c == '@' || c == '?'; }, '_');
    return name;
}

// One variable with one location over [0, size) in the version's form.
void addVariable(fdi::FunctionBuilder& record, int version, const std::string& name, fdi::Location location,
                 uint64_t size) {
    const auto end = static_cast<uint16_t>(std::min<uint64_t>(size, 0xffff));
    if (version == 1) {
        record.variable(name, location);
    } else if (version == 2) {
        // Version 2 ends are inclusive.
        record.variable(name, location, {{0, static_cast<uint16_t>(end == 0 ? 0 : end - 1)}});
    } else {
        record.variable(name, std::vector<fdi::ValueRange>{{0, end, location}});
    }
}

// The reader's texts name the path it was given, a temporary one for
// standard input; messages name the file as the user did.
std::vector<CodeFunction> codeFunctions(const InputPath& elf) {
    try {
        return readCodeFunctions(elf.path());
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        std::string reason = e.what();
        const std::string named = elf.path() + " ";
        if (reason.rfind(named, 0) == 0) reason.erase(0, named.size());
        if (reason.rfind("is ", 0) == 0) reason.erase(0, 3);
        throw Failure(aboutPath(elf.given(), reason));
    }
}

// The names of "--functions A,B,...": a usage error, found before the ELF
// file is read.
std::set<std::string> functionNames(const std::string& list) {
    std::set<std::string> names;
    for (std::size_t start = 0;;) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        if (comma == start) throw UsageError("--functions takes names separated by single commas");
        names.insert(list.substr(start, comma - start));
        if (comma == list.size()) return names;
        start = comma + 1;
    }
}

// The records of `wanted` in DIE order; every name must be one of them, so
// that a mistyped name is not silently left out.
std::vector<CodeFunction> selected(std::vector<CodeFunction> functions, const std::set<std::string>& wanted,
                                   const InputPath& elf) {
    std::set<std::string> found;
    std::vector<CodeFunction> kept;
    for (CodeFunction& function : functions) {
        const std::string name = recordName(function.name);
        if (wanted.count(name) == 0) continue;
        found.insert(name);
        kept.push_back(std::move(function));
    }
    for (const std::string& name : wanted) {
        if (found.count(name) == 0) throw Failure(aboutPath(elf.given(), "has no function with code named " + name));
    }
    return kept;
}

int fakeFinalizer(const Arguments& arguments) {
    arguments.requirePositional(1);
    const std::string output = arguments.value("-o");
    if (output.empty()) throw UsageError("-o OUT is required");
    const std::string versionText = arguments.value("--format-version", "3");
    if (versionText != "1" && versionText != "2" && versionText != "3") {
        throw UsageError(arguments.spelling.at("--format-version") + " is 1, 2 or 3, not " + versionText);
    }
    const int version = versionText[0] - '0';
    const bool restricted = arguments.values.count("--functions") != 0;
    const std::set<std::string> wanted =
        restricted ? functionNames(arguments.value("--functions")) : std::set<std::string>{};
    // With the file on standard output, what is said about it moves aside.
    std::FILE* const info = output == standardStream ? stderr : stdout;

    const InputPath elf(arguments.positional[0]);
    std::vector<CodeFunction> functions = codeFunctions(elf);
    if (restricted) functions = selected(std::move(functions), wanted, elf);
    if (functions.size() > 0xffff) throw Failure(aboutPath(elf.given(), "more functions than a finalizer file can hold"));
    fdi::FinalizerFileWriter file(version);
    uint64_t base = 0;
    for (const CodeFunction& function : functions) {
        const uint64_t size = function.highPc - function.lowPc;
        const uint64_t nativeEnd = 2 * size;
        if (base + nativeEnd > 0xffffffffu) {
            throw Failure(aboutPath(elf.given(), "the native layout does not fit 32-bit offsets"));
        }
        fdi::FunctionBuilder& record = file.function(recordName(function.name), static_cast<uint32_t>(base));

        std::set<uint64_t> positions = {0, size};
        for (uint64_t address : function.lineAddresses) positions.insert(address - function.lowPc);
        for (uint64_t position : positions) {
            const auto key = static_cast<uint32_t>(position);
            record.offset(key, nativeOffset(position)).index(key, nativeOffset(position));
        }

        uint64_t unusedRegister = 0;
        std::string registerNames;
        for (uint64_t reg : function.registers) {
            unusedRegister = reg + 1;
            if (reg + registerShift > 0xffff) continue;
            const std::string name = "V" + std::to_string(reg);
            addVariable(record, version, name, fdi::Location::reg(static_cast<uint16_t>(reg + registerShift)), size);
            registerNames += " " + name;
        }
        if (unusedRegister == builtInRegister) ++unusedRegister;
        const std::string memoryName = "V" + std::to_string(unusedRegister);
        addVariable(record, version, memoryName, fdi::Location::memory(memorySlot), size);

        if (version == 3) {
            record.framePointer({{0, static_cast<uint32_t>(nativeEnd), fdi::Location::reg(framePointerRegister)}});
            record.save(static_cast<uint32_t>(base) + saveOffset,
                        {fdi::Save::inReg(savedRegister << 5, 4, saveDestination)});
        }
        std::fprintf(info, "%-24s base 0x%llx, %zu positions, registers:%s, in memory: %s\n",
                    printable(recordName(function.name)).c_str(), static_cast<unsigned long long>(base), positions.size(),
                    registerNames.empty() ? " none" : registerNames.c_str(), memoryName.c_str());
        base = (base + nativeEnd) / functionAlignment * functionAlignment + functionAlignment;
    }
    writeOutput(output, file.bytes());
    std::fprintf(info, "%s: version %d, %zu %s (made up, not from a finalizer)\n", printable(output).c_str(), version,
                functions.size(), functions.size() == 1 ? "function" : "functions");
    if (functions.empty()) {
        printWarning("fake-finalizer", aboutPath(output, "holds no function: '" + elf.given() +
                                                             "' has no DWARF function with code, so nothing merged "
                                                             "with it can be mapped"));
    }
    return exitOk;
}

}  // namespace

const Command fakeFinalizerCommand = {
    "fake-finalizer",
    "fake-finalizer ELF -o OUT [--format-version 1|2|3] [--functions NAME,...]",
    "write a made-up finalizer file for an ELF file",
    "Writes OUT, a finalizer debug-info file in format version 1, 2 or 3\n"
    "(default 3) for the functions of ELF, so that the library can be tried\n"
    "without a finalizer. The file is MADE UP: no native code exists, and its\n"
    "layout is invented and deterministic:\n"
    "  - one function record per subprogram with code, named as in the DWARF\n"
    "    with '.', '@' and '?' replaced by '_';\n"
    "  - position = address - low_pc; the offset and index tables map 0, the\n"
    "    end of the function and every line-row address to 2 x position;\n"
    "  - the first function is at native offset 0, each next one at the first\n"
    "    multiple of 0x100 above the previous one's native end;\n"
    "  - front-end register n of a variable lives in register n + 32 (\"V<n>\"),\n"
    "    and one more variable is in memory at offset 0x40;\n"
    "  - version 3 adds a frame pointer in register 1 over each function and\n"
    "    one save of register 2 into register 127.\n"
    "--functions NAME,... keeps only the records of those names (as above,\n"
    "e.g. a kernel and its callees), placed from native offset 0; each NAME\n"
    "must be a function with code in ELF.\n"
    "\n"
    "ELF '-' reads standard input; OUT '-' writes the file to standard output\n"
    "(and what is said about it to standard error).\n"
    "--version N is the former spelling of --format-version N and still works;\n"
    "'ocl-linemap --version' prints the tool's own version.\n",
    {{{"-o", "--output"}, true}, {{"--format-version", "--version"}, true}, {{"--functions"}, true}},
    fakeFinalizer,
};

}  // namespace ocl_linemap
