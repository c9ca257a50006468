// What a kernel's merged file keeps of a program: the kernel's code and
// what that code refers to, nothing of the other functions.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <dwarf.h>

#include "dwarf_input/dwarf_reader.h"
#include "interface/container_writer.h"
#include "interface/line_mapper.h"
#include "merge/merge_debug_info.h"
#include "merge/shared_image.h"
#include "rewrite/kernel_code.h"
#include "support/dwarf_oracles.h"
#include "support/model_builder.h"
#include "support/temp_dir.h"

namespace {

using test_support::runCommand;

// One program of three kernels. kernel_a calls callee, which calls a member
// function (its definition names its declaration through
// DW_AT_specification) and has an inlined copy of twice (an abstract
// origin); kernel_b and unused call nobody. Types: shared_t is used by
// kernel_a and unused, only_unused_t by unused alone, counter is a
// program-scope variable.
constexpr const char* program = R"(
struct shared_t { int a; };
struct only_unused_t { float f; };
struct Widget { int method(int); };
int counter;

int Widget::method(int x) { return x + 1; }
static inline __attribute__((always_inline)) int twice(int x) { return 2 * x; }

extern "C" int callee(int x) { Widget w; return w.method(twice(x)); }
extern "C" int kernel_a(int x) { shared_t s = {x}; return callee(s.a) + counter; }
extern "C" int kernel_b(int x) { return x - 1; }
extern "C" int unused(only_unused_t o, shared_t s) { return (int)o.f + s.a; }
)";

std::string quoted(const std::string& path) { return "'" + path + "'"; }

std::string compile(const test_support::TempDir& dir) {
    const std::string source = dir.file("program.cpp");
    std::ofstream(source) << program;
    const std::string object = dir.file("program.o");
    const test_support::CommandResult built =
        runCommand(std::string(LINEMAP_CLANG) + " -target x86_64-linux-gnu -x c++ -g -gdwarf-4 -O0 -c " +
                   quoted(source) + " -o " + quoted(object));
    EXPECT_EQ(built.status, 0) << built.output;
    return object;
}

// A stand-in finalizer file with the records of `functions` only.
std::string finalizerFor(const test_support::TempDir& dir, const std::string& object, const std::string& functions) {
    const std::string path = dir.file(functions + ".dbg");
    const test_support::CommandResult made = runCommand(std::string(LINEMAP_TOOL) + " fake-finalizer " +
                                                        quoted(object) + " -o " + quoted(path) +
                                                        " --functions " + functions);
    EXPECT_EQ(made.status, 0) << made.output;
    return path;
}

// Whether the file's DWARF has a DIE named `name`.
bool hasDie(const std::string& elf, const std::string& name) {
    const test_support::CommandResult found =
        runCommand("llvm-dwarfdump-14 --debug-info --name=" + name + " " + quoted(elf));
    return found.output.find("DW_TAG_") != std::string::npos;
}

void expectDies(const std::string& elf, const std::vector<std::string>& kept,
                const std::vector<std::string>& leftOut) {
    for (const std::string& name : kept) EXPECT_TRUE(hasDie(elf, name)) << name << " missing";
    for (const std::string& name : leftOut) EXPECT_FALSE(hasDie(elf, name)) << name << " kept";
}

TEST(KernelCode, AMergedFileKeepsTheKernelsCodeAndWhatItRefersTo) {
    test_support::TempDir dir;
    const std::string object = compile(dir);
    const std::string finalizer = finalizerFor(dir, object, "kernel_a,callee,_ZN6Widget6methodEi");
    const std::string output = dir.file("kernel_a.dbgelf");
    common::LineMappingList mappings;
    common::FileTable files;
    std::string error;
    ASSERT_TRUE(merge::mergeDebugInfo(object.c_str(), finalizer.c_str(), output.c_str(), 31, mappings, nullptr,
                                      &files, &error))
        << error;
    EXPECT_EQ(test_support::independentReadersComplain(output), "");
    // The declaration and its class come through DW_AT_specification, twice's
    // abstract instance through its inlined copy, int through everyone.
    expectDies(output, {"kernel_a", "callee", "method", "Widget", "twice", "shared_t", "counter", "int"},
               {"kernel_b", "unused", "only_unused_t", "float"});
    EXPECT_FALSE(mappings.empty());
}

// Every kernel of a container merges from one read of the program; each
// merged file holds its own kernel's subprograms and no other's.
TEST(KernelCode, EachKernelOfAContainerKeepsItsOwnSubprograms) {
    test_support::TempDir dir;
    test_support::ScopedEnv env("TMPDIR", dir.path());
    const std::string object = compile(dir);
    const common::ByteArray elf = test_support::readFileBytes(object);
    const std::map<std::string, std::string> records = {
        {"kernel_a", "kernel_a,callee,_ZN6Widget6methodEi"}, {"kernel_b", "kernel_b"}, {"unused", "unused"}};
    std::vector<line_mapper::ContainerKernel> kernels;
    for (const auto& [name, functions] : records)
        kernels.push_back({name, elf, test_support::readFileBytes(finalizerFor(dir, object, functions))});
    const common::ByteArray container = line_mapper::writeContainer(kernels);

    line_mapper::LineMapper mapper;
    mapper.parseContainer(container.data(), container.size());
    std::string cause;
    mapper.mergeKernels(&cause);
    ASSERT_EQ(cause, "");
    const std::map<std::string, std::vector<std::string>> own = {
        {"kernel_a", {"kernel_a", "callee", "method"}}, {"kernel_b", {"kernel_b"}}, {"unused", {"unused"}}};
    for (const auto& [name, subprograms] : own) {
        SCOPED_TRACE(name);
        const std::string merged = dir.file(name + ".merged");
        test_support::writeFileBytes(merged, mapper.kernels[name].mergedElf);
        EXPECT_EQ(test_support::llvmVerifyComplains(merged), "");
        std::vector<std::string> others;
        for (const auto& [other, theirs] : own) {
            if (other == name) continue;
            for (const std::string& subprogram : theirs) {
                if (subprogram != "method") others.push_back(subprogram);
            }
        }
        expectDies(merged, subprograms, others);
    }
}

// What a merge reads of a shared image, as plain values: every DIE's tag,
// offset and attributes, references as the offsets of their targets.
std::vector<std::string> snapshot(const dwarf_info::DwarfReader& reader) {
    std::vector<std::string> dies;
    for (const auto& unit : reader.units) {
        for (const dwarf_info::Die* die : unit->allDies) {
            std::string text = std::to_string(die->tag) + "@" + std::to_string(die->sectionOffset) + ":" +
                               std::to_string(die->children.size());
            for (const dwarf_info::Attribute& attribute : die->attributes) {
                text += " " + std::to_string(attribute.code) + "=" + std::to_string(attribute.address) + "," +
                        std::to_string(attribute.unsignedValue) + "," + std::string(die->text(attribute)) + "," +
                        std::to_string(attribute.ranges().size()) + "," + std::to_string(attribute.locationList().size());
                if (attribute.referencedDie != nullptr)
                    text += "->" + std::to_string(attribute.referencedDie->sectionOffset);
            }
            dies.push_back(text);
        }
        dies.push_back("rows " + std::to_string(unit->preReadLines ? unit->preReadLines->table.rows.size() : 0) +
                       " matched " + std::to_string(unit->matchedSubprograms.size()));
    }
    return dies;
}

TEST(KernelCode, KernelsOfASharedImageLeaveItsModelAsRead) {
    test_support::TempDir dir;
    const std::string object = compile(dir);
    merge::SharedImage image;
    const std::vector<std::string> read = snapshot(image.pristine(object.c_str()));
    for (const char* functions : {"kernel_a,callee,_ZN6Widget6methodEi", "kernel_b", "unused"}) {
        SCOPED_TRACE(functions);
        const std::string finalizer = finalizerFor(dir, object, functions);
        const std::string output = dir.file(std::string(functions) + ".dbgelf");
        common::LineMappingList mappings;
        std::string error;
        ASSERT_TRUE(merge::mergeDebugInfo(image, object.c_str(), finalizer.c_str(), output.c_str(), 31, mappings,
                                          nullptr, nullptr, &error))
            << error;
        EXPECT_EQ(snapshot(image.pristine(object.c_str())), read);
    }
}

}  // namespace

// A unit of two line sequences, the second at lower addresses, and what
// each set of kept code finds of them: rows on either bound are in, the
// positions come in the rows' own order whatever the order of addresses.
TEST(KernelCode, TheRowsOfKeptCodeAreFoundInTheirOwnOrder) {
    std::vector<std::unique_ptr<dwarf_info::CompilationUnit>> units;
    units.push_back(std::make_unique<dwarf_info::CompilationUnit>());
    units.push_back(std::make_unique<dwarf_info::CompilationUnit>());  // no line table
    units[0]->preReadLines = std::make_unique<dwarf_info::PreReadLineTable>();
    for (const uint64_t address : {0x40, 0x48, 0x48, 0x60, 0x00, 0x10, 0x20, 0x40}) {
        dwarf_info::LineRow row;
        row.address = address;
        units[0]->preReadLines->table.rows.push_back(row);
    }
    const dwarf_info::ProgramIndex index(units);
    struct Case {
        std::vector<dwarf_info::CodeBounds> code;
        std::vector<std::size_t> positions;
    };
    const Case cases[] = {
        {{}, {}},
        {{{0x40, 0x48}}, {0, 1, 2, 7}},
        {{{0x00, 0x10}, {0x48, 0x60}}, {1, 2, 3, 4, 5}},
        {{{0x11, 0x1f}, {0x61, 0x100}}, {}},
        {{{0x00, 0x100}}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(index.rowsIn(0, c.code), c.positions);
        EXPECT_EQ(index.rowsIn(1, c.code), std::vector<std::size_t>{});
    }
}

// A DIE kept only as the enclosing one of a kept DIE keeps none of its
// other children, until something refers to it: then all of them come, also
// when it was kept already. A namespace holds two matched functions and an
// unmatched one; a struct in it holds a member and a method declaration that
// one matched function completes, and the other has a variable of the
// struct's type or none. Both orders of the matches are taken, so that the
// struct is reached as the enclosing DIE before and after the reference.
TEST(KernelCode, AnEnclosingDieKeepsItsOtherChildrenOnlyOnceReferenced) {
    for (const bool referenced : {false, true}) {
        for (const bool completingFirst : {false, true}) {
            SCOPED_TRACE(std::string(referenced ? "referenced" : "unreferenced") +
                         (completingFirst ? ", completing first" : ", user first"));
            test_support::ModelBuilder model;
            dwarf_info::Die& space = model.add(model.root(), DW_TAG_namespace);
            dwarf_info::Die& type = model.add(space, DW_TAG_structure_type);
            dwarf_info::Die& member = model.add(type, DW_TAG_member);
            dwarf_info::Die& declaration = model.add(type, DW_TAG_subprogram);
            dwarf_info::Die& completing = model.add(space, DW_TAG_subprogram);
            completing.attributes = {test_support::reference(DW_AT_specification, declaration)};
            dwarf_info::Die& user = model.add(space, DW_TAG_subprogram);
            dwarf_info::Die& variable = model.add(user, DW_TAG_variable);
            if (referenced) variable.attributes = {test_support::reference(DW_AT_type, type)};
            dwarf_info::Die& other = model.add(space, DW_TAG_subprogram);
            model.allDies();
            const finalizer_debug_info::FunctionRecord record("f", 0, 31);
            std::vector<dwarf_info::SubprogramMatch> matches = {{&user, &record}, {&completing, &record}};
            if (completingFirst) std::swap(matches[0], matches[1]);
            matches.push_back({&other, nullptr});
            const dwarf_info::KernelCode code = dwarf_info::kernelCodeOf(model.unit(), matches);
            for (const dwarf_info::Die* die : {&model.root(), &space, &type, &declaration, &completing, &user,
                                               &variable})
                EXPECT_EQ(code.kept.count(die), 1u) << die->tag;
            EXPECT_EQ(code.kept.count(&member), referenced ? 1u : 0u);
            EXPECT_EQ(code.kept.count(&other), 0u);
            EXPECT_EQ(code.kept.size(), referenced ? 8u : 7u);
        }
    }
}
