// The model's own operations: destroying DIE trees, attribute lookups and
// linkage names.
#include <gtest/gtest.h>

#include <dwarf.h>

#include "dwarf_input/debug_info_model.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::Die;

Attribute stringAttribute(uint16_t code, const std::string& text) {
    Attribute attribute;
    attribute.code = code;
    attribute.string = text;
    return attribute;
}

Attribute specification(Die* target) {
    Attribute attribute;
    attribute.code = DW_AT_specification;
    attribute.referencedDie = target;
    return attribute;
}

// A chain 100000 deep whose every level also has a leaf sibling with a line
// table; the sanitizer build checks that all of it is freed.
TEST(DebugInfoModel, DestroysADeepTreeWithoutRecursing) {
    auto root = std::make_unique<Die>();
    Die* tail = root.get();
    for (int i = 0; i < 100000; ++i) {
        auto next = std::make_unique<Die>();
        next->parent = tail;
        auto leaf = std::make_unique<Die>();
        leaf->lineTable = std::make_unique<dwarf_info::LineTable>();
        leaf->attributes.push_back(stringAttribute(DW_AT_name, "leaf"));
        tail->children.push_back(std::move(next));
        tail->children.push_back(std::move(leaf));
        tail = tail->children.front().get();
    }
    root.reset();
    SUCCEED();
}

TEST(DebugInfoModel, FindsTheFirstAttributeWithACode) {
    Die die;
    die.attributes.push_back(stringAttribute(DW_AT_name, "first"));
    die.attributes.push_back(stringAttribute(DW_AT_producer, "p"));
    die.attributes.push_back(stringAttribute(DW_AT_name, "second"));
    ASSERT_NE(die.findAttribute(DW_AT_name), nullptr);
    EXPECT_EQ(die.findAttribute(DW_AT_name), &die.attributes[0]);
    EXPECT_EQ(die.attributeString(DW_AT_name), "first");
    EXPECT_EQ(die.findAttribute(DW_AT_type), nullptr);
    EXPECT_EQ(die.attributeString(DW_AT_type), "");
}

TEST(DebugInfoModel, LinkageNamePrefersMipsLinkageThenSpecificationThenName) {
    Die declaration;
    declaration.attributes.push_back(stringAttribute(DW_AT_name, "declared"));

    Die mangled;
    mangled.attributes.push_back(stringAttribute(DW_AT_name, "plain"));
    mangled.attributes.push_back(stringAttribute(DW_AT_MIPS_linkage_name, "_Z5plainv"));
    EXPECT_EQ(mangled.linkageName(), "_Z5plainv");

    Die definition;
    definition.attributes.push_back(specification(&declaration));
    definition.attributes.push_back(stringAttribute(DW_AT_name, "own"));
    EXPECT_EQ(definition.linkageName(), "declared");

    Die unresolved;
    unresolved.attributes.push_back(specification(nullptr));
    unresolved.attributes.push_back(stringAttribute(DW_AT_name, "own"));
    EXPECT_EQ(unresolved.linkageName(), "own");

    EXPECT_EQ(Die().linkageName(), "");
}

TEST(DebugInfoModel, LinkageNameStopsAtASpecificationCycle) {
    Die first;
    Die second;
    first.attributes.push_back(specification(&second));
    second.attributes.push_back(specification(&first));
    second.attributes.push_back(stringAttribute(DW_AT_name, "second"));
    EXPECT_EQ(first.linkageName(), "second");
    Die self;
    self.attributes.push_back(specification(&self));
    self.attributes.push_back(stringAttribute(DW_AT_name, "self"));
    EXPECT_EQ(self.linkageName(), "self");
}

}  // namespace
