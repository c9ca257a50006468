// The model's own operations: destroying a unit's DIE tree, attribute lookups and
// linkage names.
#include <gtest/gtest.h>

#include <malloc.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <dwarf.h>

#include "dwarf_input/compilation_unit_copy.h"
#include "dwarf_input/debug_info_model.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define LINEMAP_SANITIZED_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define LINEMAP_SANITIZED_ALLOCATOR 1
#endif
#endif
#ifdef LINEMAP_SANITIZED_ALLOCATOR
// From the sanitizer runtime, whose header not every compiler installs.
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using dwarf_info::Attribute;
using dwarf_info::CompilationUnit;
using dwarf_info::Die;
using dwarf_info::LocationOp;
using dwarf_info::OperationRun;
using dwarf_info::OperationStore;
using Ops = std::vector<LocationOp>;

Attribute stringAttribute(CompilationUnit& unit, uint16_t code, const std::string& text) {
    Attribute attribute;
    attribute.code = code;
    attribute.setText(unit.bytes, text);
    return attribute;
}

Attribute specification(Die* target) {
    Attribute attribute;
    attribute.code = DW_AT_specification;
    attribute.referencedDie = target;
    return attribute;
}

// Bytes the allocator has handed out and not yet taken back.
std::size_t bytesInUse() {
#ifdef LINEMAP_SANITIZED_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// A unit whose DIEs form a chain 100000 deep, every level also with a leaf
// sibling that holds a line table and an attribute.
std::unique_ptr<CompilationUnit> deepTree() {
    auto unit = std::make_unique<CompilationUnit>();
    unit->root.unit = unit.get();
    Die* tail = &unit->root;
    for (int i = 0; i < 100000; ++i) {
        Die& next = unit->addChild(*tail);
        Die& leaf = unit->addChild(*tail);
        leaf.lineTable = std::make_unique<dwarf_info::LineTable>();
        leaf.lineTable->files.push_back("a file name too long for the string itself");
        leaf.lineTable->rows.resize(2);
        leaf.attributes.push_back(stringAttribute(*unit, DW_AT_name, "leaf"));
        tail = &next;
    }
    return unit;
}

// Under a memory checker that brings its own allocator the counts stay at
// zero; that checker then watches for lost memory itself.
bool allocatorCounts() {
    const std::size_t before = bytesInUse();
    // Small blocks, which every allocator keeps on its heap.
    std::vector<std::unique_ptr<std::string>> blocks;
    for (int i = 0; i < 1024; ++i) blocks.push_back(std::make_unique<std::string>(1000, 'x'));
    return bytesInUse() >= before + 1024 * 1000;
}

// Far too small for one frame per level.
constexpr std::size_t smallStack = 256 * 1024;

void* destroy(void* tree) {
    delete static_cast<CompilationUnit*>(tree);
    return nullptr;
}

// Run in a child process, which a destructor that recursed kills with a
// stack overflow; exits 0 when the tree is gone and its memory given back.
[[noreturn]] void destroyDeepTreeOnASmallStack(bool countMemory) {
    const std::size_t before = bytesInUse();
    CompilationUnit* tree = deepTree().release();
    const std::size_t built = bytesInUse();
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, smallStack);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, destroy, tree) != 0) {
        std::fprintf(stderr, "no thread\n");
        std::_Exit(2);
    }
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    const std::size_t after = bytesInUse();
    if (!countMemory) std::_Exit(0);
    // The tree takes tens of megabytes; subtrees lost along the chain would
    // keep megabytes of them.
    if (built < before + (16u << 20)) {
        std::fprintf(stderr, "the allocator counted %zu bytes for the tree\n", built - before);
        std::_Exit(3);
    }
    if (after > before + (1u << 20)) {
        std::fprintf(stderr, "%zu of %zu bytes still in use\n", after - before, built - before);
        std::_Exit(4);
    }
    std::_Exit(0);
}

// `count` operations, each told apart by its operands.
Ops numbered(std::size_t count, uint64_t from) {
    Ops ops;
    for (std::size_t i = 0; i < count; ++i) ops.push_back({DW_OP_constu, from + i, i, 0});
    return ops;
}

Ops read(const OperationStore& store, OperationRun run) {
    const dwarf_info::LocationOps ops = store.find(run);
    return Ops(ops.begin(), ops.end());
}

// Descriptions short and long, past a chunk's end and longer than any chunk:
// each reads back as added, a view taken early still reads its operations
// after thousands more, and a copy reads the same from storage of its own
// once the original is gone.
TEST(OperationStore, RunsReadBackAsAddedAndStayPut) {
    auto store = std::make_unique<OperationStore>();
    std::vector<std::pair<OperationRun, Ops>> added;
    const OperationRun first = store->add(numbered(3, 7));
    const dwarf_info::LocationOps early = store->find(first);
    added.emplace_back(first, numbered(3, 7));
    for (std::size_t i = 0; i < 3000; ++i) {
        const std::size_t count = i % 500 == 499 ? 10000 : 1 + i % 7;
        Ops ops = numbered(count, 1000 * i);
        added.emplace_back(store->add(ops), std::move(ops));
    }
    EXPECT_EQ(Ops(early.begin(), early.end()), numbered(3, 7));
    EXPECT_TRUE(store->add(Ops{}).empty());
    for (const auto& [run, ops] : added) ASSERT_EQ(read(*store, run), ops);

    const OperationStore copy(*store);
    const LocationOp* original = store->find(added.back().first).data();
    store.reset();
    for (const auto& [run, ops] : added) ASSERT_EQ(read(copy, run), ops);
    EXPECT_NE(copy.find(added.back().first).data(), original);
}

// A run the store does not hold, wholly or in part, reads as no operations.
TEST(OperationStore, RunsNotHeldReadAsNone) {
    OperationStore store;
    const OperationRun run = store.add(numbered(4, 0));
    for (const OperationRun& absent : {OperationRun{1, 0, 1}, OperationRun{run.chunk, 3, 2},
                                       OperationRun{run.chunk, 4, 1}, OperationRun{run.chunk, 0xFFFFFFFFu, 2},
                                       OperationRun{}}) {
        EXPECT_TRUE(store.find(absent).empty()) << absent.chunk << " " << absent.first << " " << absent.count;
    }
    EXPECT_TRUE(OperationStore().find(run).empty());
}

// Operations written over a run change it alone; a run of another length,
// or one not held, is refused.
TEST(OperationStore, OverwriteChangesOnlyItsRun) {
    OperationStore store;
    const OperationRun before = store.add(numbered(2, 0));
    const OperationRun run = store.add(numbered(3, 10));
    const OperationRun after = store.add(numbered(2, 20));
    const OperationRun head{run.chunk, run.first, 2};
    EXPECT_EQ(read(store, store.overwrite(head, numbered(2, 50))), numbered(2, 50));
    EXPECT_EQ(read(store, run), (Ops{numbered(2, 50)[0], numbered(2, 50)[1], numbered(3, 10)[2]}));
    EXPECT_EQ(read(store, before), numbered(2, 0));
    EXPECT_EQ(read(store, after), numbered(2, 20));
    EXPECT_THROW(store.overwrite(run, numbered(2, 0)), std::logic_error);
    EXPECT_THROW(store.overwrite({run.chunk + 1, 0, 1}, numbered(1, 0)), std::logic_error);
}

// A copy of a unit names its own store, holding the operations of the DIEs
// it keeps and none of the others'; the original's stay as they were.
TEST(DebugInfoModel, ACopiedUnitKeepsTheOperationsOfItsDies) {
    CompilationUnit unit;
    unit.allDies = {&unit.root};
    std::vector<Die*> variables;
    for (uint64_t v = 0; v < 3; ++v) {
        Die& variable = unit.addChild(unit.root);
        variable.tag = DW_TAG_variable;
        variable.cuOffset = 0x10 + v;
        Attribute location;
        location.code = DW_AT_location;
        location.formClass = dwarf_info::classExprloc;
        location.locationList().push_back({unit.operations.add(numbered(2 + v, 100 * v)), 0, 0});
        location.segmentLocationList().push_back({unit.operations.add(numbered(1, 100 * v + 50)), 0, 0});
        variable.attributes.push_back(location);
        unit.allDies.push_back(&variable);
        variables.push_back(&variable);
    }
    const dwarf_info::DieSet kept{variables[2]};
    const std::unique_ptr<CompilationUnit> copy = dwarf_info::copyUnit(unit, kept);
    ASSERT_EQ(copy->root.children.size(), 1u);
    ASSERT_EQ(copy->root.children[0]->attributes.size(), 1u);
    const Die& copied = *copy->root.children[0];
    const Attribute& location = copied.attributes[0];
    EXPECT_EQ(read(copy->operations, location.locationList().at(0).ops), numbered(4, 200));
    EXPECT_EQ(read(copy->operations, location.segmentLocationList().at(0).ops), numbered(1, 250));
    EXPECT_NE(copied.operations(location.locationList()[0]).data(),
              variables[2]->operations(variables[2]->attributes[0].locationList()[0]).data());
    // Only the kept DIE's five operations came along.
    EXPECT_TRUE(copy->operations.find({0, 5, 1}).empty());
    for (uint64_t v = 0; v < 3; ++v) {
        EXPECT_EQ(read(unit.operations, variables[v]->attributes[0].locationList()[0].ops), numbered(2 + v, 100 * v));
    }
}

TEST(DebugInfoModel, DestroysADeepTreeWithoutRecursing) {
    const bool countMemory = allocatorCounts();
    EXPECT_EXIT(destroyDeepTreeOnASmallStack(countMemory), testing::ExitedWithCode(0), "");
}

TEST(DebugInfoModel, FindsTheFirstAttributeWithACode) {
    CompilationUnit unit;
    Die& die = unit.addChild(unit.root);
    die.attributes.push_back(stringAttribute(unit, DW_AT_name, "first"));
    die.attributes.push_back(stringAttribute(unit, DW_AT_producer, "p"));
    die.attributes.push_back(stringAttribute(unit, DW_AT_name, "second"));
    ASSERT_NE(die.findAttribute(DW_AT_name), nullptr);
    EXPECT_EQ(die.findAttribute(DW_AT_name), &die.attributes[0]);
    EXPECT_EQ(die.attributeString(DW_AT_name), "first");
    EXPECT_EQ(die.findAttribute(DW_AT_type), nullptr);
    EXPECT_EQ(die.attributeString(DW_AT_type), "");
}

// A string's text and a block's bytes lie side by side in the unit's bytes:
// each is read back as added, also after the bytes grew and moved, and only
// a string reads as text.
TEST(DebugInfoModel, StringTextLivesInTheUnitsBytes) {
    CompilationUnit unit;
    Attribute block;
    block.code = DW_AT_name;
    block.formClass = dwarf_info::classBlock;
    const unsigned char bytes[] = {'n', 'o', 't', 0, 'x'};
    block.block = unit.bytes.add(bytes, sizeof bytes);
    unit.root.attributes.push_back(block);
    unit.root.attributes.push_back(stringAttribute(unit, DW_AT_producer, ""));
    unit.root.attributes.push_back(stringAttribute(unit, DW_AT_comp_dir, "/a/dir"));
    const std::string large(1 << 16, 'y');
    unit.bytes.add(large.data(), large.size());
    EXPECT_EQ(unit.root.attributeString(DW_AT_name), "");
    EXPECT_EQ(unit.root.attributeString(DW_AT_producer), "");
    EXPECT_EQ(unit.root.attributeString(DW_AT_comp_dir), "/a/dir");
    // Without a unit there are no bytes to read it from.
    EXPECT_EQ(Die().text(unit.root.attributes[2]), "");
}

TEST(DebugInfoModel, LinkageNamePrefersALinkageAttributeThenSpecificationThenName) {
    CompilationUnit unit;
    Die& declaration = unit.addChild(unit.root);
    declaration.attributes.push_back(stringAttribute(unit, DW_AT_name, "declared"));

    Die& mangled = unit.addChild(unit.root);
    mangled.attributes.push_back(stringAttribute(unit, DW_AT_name, "plain"));
    mangled.attributes.push_back(stringAttribute(unit, DW_AT_MIPS_linkage_name, "_Z5plainv"));
    EXPECT_EQ(mangled.linkageName(), "_Z5plainv");

    // DWARF 4's attribute, on the DIE itself and on the declaration a
    // definition with a name of its own completes.
    Die& dwarf4 = unit.addChild(unit.root);
    dwarf4.attributes.push_back(stringAttribute(unit, DW_AT_name, "plain"));
    dwarf4.attributes.push_back(stringAttribute(unit, DW_AT_linkage_name, "_Z5plainv"));
    EXPECT_EQ(dwarf4.linkageName(), "_Z5plainv");
    Die& completing = unit.addChild(unit.root);
    completing.attributes.push_back(stringAttribute(unit, DW_AT_name, "own"));
    completing.attributes.push_back(specification(&dwarf4));
    EXPECT_EQ(completing.linkageName(), "_Z5plainv");

    Die& definition = unit.addChild(unit.root);
    definition.attributes.push_back(specification(&declaration));
    definition.attributes.push_back(stringAttribute(unit, DW_AT_name, "own"));
    EXPECT_EQ(definition.linkageName(), "declared");

    Die& unresolved = unit.addChild(unit.root);
    unresolved.attributes.push_back(specification(nullptr));
    unresolved.attributes.push_back(stringAttribute(unit, DW_AT_name, "own"));
    EXPECT_EQ(unresolved.linkageName(), "own");

    EXPECT_EQ(Die().linkageName(), "");
}

TEST(DebugInfoModel, LinkageNameStopsAtASpecificationCycle) {
    CompilationUnit unit;
    Die& first = unit.addChild(unit.root);
    Die& second = unit.addChild(unit.root);
    first.attributes.push_back(specification(&second));
    second.attributes.push_back(specification(&first));
    second.attributes.push_back(stringAttribute(unit, DW_AT_name, "second"));
    EXPECT_EQ(first.linkageName(), "second");
    Die& self = unit.addChild(unit.root);
    self.attributes.push_back(specification(&self));
    self.attributes.push_back(stringAttribute(unit, DW_AT_name, "self"));
    EXPECT_EQ(self.linkageName(), "self");
}

}  // namespace
