// Failures of the attribute copy that no well-formed input reaches, forced
// by editing a fixture's model before it is written.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <functional>

#include "common/errors.h"
#include "dwarf_output/dwarf_writer.h"
#include "support/dwarf_fixture.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::Attribute;
using dwarf_info::DwarfReader;

// Returns a pointer into the DIE's own attribute list, so a change made through it lands in the
// model that the writer reads. The search follows the order of allDies and stops at the first
// match. No match gives null, and the edits below use the result directly, so a fixture has to
// contain what its test looks for.
Attribute* firstAttribute(DwarfReader& reader, std::size_t unit, const std::function<bool(const Attribute&)>& test) {
    for (dwarf_info::Die* die : reader.units.at(unit)->allDies)
        for (Attribute& attribute : die->attributes)
            if (test(attribute)) return &attribute;
    return nullptr;
}

// Reads the fixture, lets the edit change the model, then writes it; the result is the
// InputError's message, or an empty string when the write finishes.
std::string writeError(const char* fixture, const std::function<void(DwarfReader&)>& edit) {
    test_support::TempDir dir;
    test_support::FixtureReader input(fixture);
    EXPECT_EQ(input.readError(), "");
    edit(input.reader);
    dwarf_output::OutputElf output(dir.file("out.elf"), input.reader.getElf());
    output.copyInput();
    dwarf_output::DwarfWriter writer(input.reader.units, input.records, output);
    try {
        // Only the write is inside the try: an InputError from copying the input or building the
        // writer escapes and fails the test.
        writer.writeDebugInfo();
    } catch (const common::InputError& e) {
        return e.what();
    }
    return "";
}

TEST(DwarfWriterErrors, AttributesTheWriterCannotCopy) {
    // Static, so the lambdas in the table can use it without a capture.
    static auto isReference = [](const Attribute& a) { return a.referencedDie != nullptr; };
    struct Case {
        const char* fixture;
        std::function<void(DwarfReader&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"accumulate_g2_O0.o",
         [](DwarfReader& r) { firstAttribute(r, 0, [](const Attribute& a) { return a.code == DW_AT_name; })->form = 0x1a; },
         "unhandled form"},
        {"accumulate_g2_O0.o",
         [](DwarfReader& r) { firstAttribute(r, 0, isReference)->referencedDie = nullptr; },
         "Reference not present"},
        // A reference into a unit written later: its DIEs do not exist yet.
        {"producers.o",
         [](DwarfReader& r) {
             Attribute* a = firstAttribute(r, 0, [](const Attribute& x) { return x.code == DW_AT_producer; });
             a->code = DW_AT_type;
             a->form = DW_FORM_ref4;
             a->referencedDie = r.units.at(1)->allDies.back();
         },
         "Referenced output die not created yet."},
    };
    for (const Case& c : cases) EXPECT_EQ(writeError(c.fixture, c.edit), c.message) << c.message;
}

}  // namespace
