// Accepting only Vardo C and clang, and what the answer selects.
#include <gtest/gtest.h>

#include <stdexcept>

#include "common/errors.h"
#include "dwarf_input/producer_check.h"
#include "rewrite/translation_maps.h"
#include "support/dwarf_fixture.h"

namespace {

using dwarf_info::CompilationUnit;
using dwarf_info::DwarfReader;
using finalizer_debug_info::ActiveMap;
using finalizer_debug_info::FunctionRecord;
using finalizer_debug_info::FunctionRecordList;

// What a single checkProducer call works on, set up without any input file: no test here asks this
// reader to read. Each case builds a fresh one, so a producer kind stored by one case cannot carry
// over into the next.
struct Checked {
    FunctionRecordList records;
    DwarfReader reader{"unused"};
    CompilationUnit unit;

    Checked() {
        // Two records, so that the loop over them shows the map reaching past the first.
        records.emplace_back("first", 0, 31);
        records.emplace_back("second", 0x100, 31);
    }
};

TEST(ProducerCheck, RecognisesEachCompilerBySubstring) {
    struct Case {
        const char* producer;
        uint32_t kind;
        bool vardo;
        ActiveMap map;
    };
    // The name may stand anywhere in the string, as the prefixed cases show. The last case holds
    // both names with clang's in front and still counts as Vardo, so the order of the two checks
    // matters.
    const Case cases[] = {
        {"clang version 14.0.6", dwarf_info::producerClang, false, ActiveMap::indexMap},
        {"Debian clang version 14.0.6 (/build/llvm)", dwarf_info::producerClang, false, ActiveMap::indexMap},
        {"Vardo(R) C", dwarf_info::producerVardo, true, ActiveMap::offsetMap},
        {"build 7: Vardo(R) C Compiler 2.1", dwarf_info::producerVardo, true, ActiveMap::offsetMap},
        {"clang version 3.2 for Vardo(R) C", dwarf_info::producerVardo, true, ActiveMap::offsetMap},
    };
    for (const Case& c : cases) {
        Checked checked;
        dwarf_info::checkProducer(checked.reader, checked.unit, c.producer);
        EXPECT_EQ(checked.unit.producerKind, c.kind) << c.producer;
        EXPECT_EQ(checked.reader.isVardoProducer(), c.vardo) << c.producer;
        // The check stores the kind in the unit and the reader; the records get their map only
        // from this second step, which takes the reader's kind.
        dwarf_info::selectTranslationMaps(checked.records, checked.reader.producerKind);
        for (const FunctionRecord& record : checked.records) EXPECT_EQ(record.activeMap, c.map) << c.producer;
    }
}

TEST(ProducerCheck, RefusesEveryOtherProducerAndLeavesStateAlone) {
    for (const char* producer : {"", "Clang version 14.0.6", "clang  version 14", "GNU C17 12.2.0", "Vardo C",
                                 "vardo(r) c"}) {
        Checked checked;
        try {
            dwarf_info::checkProducer(checked.reader, checked.unit, producer);
            ADD_FAILURE() << "accepted '" << producer << "'";
        } catch (const common::InputError& e) {
            EXPECT_STREQ(e.what(), "Unsupported compiler version");
        }
        EXPECT_EQ(checked.unit.producerKind, dwarf_info::producerNone);
        EXPECT_EQ(checked.records[0].activeMap, ActiveMap::none);
    }
}

TEST(ProducerCheck, TheLastProducerReadDecidesForTheWholeFile) {
    test_support::FixtureReader fixture("producers.o");
    // The record has to be there before readError() reads the file, because the read itself
    // selects the map.
    fixture.records.emplace_back("kernel", 0, 31);
    ASSERT_EQ(fixture.readError(), "");
    const auto& units = fixture.reader.units;
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(units[0]->producerKind, dwarf_info::producerClang);
    EXPECT_EQ(units[1]->producerKind, dwarf_info::producerNone);
    // The middle unit has no kind of its own and the first is clang, yet the record below ends
    // with the offsetMap of this last one.
    EXPECT_EQ(units[2]->producerKind, dwarf_info::producerVardo);
    EXPECT_TRUE(fixture.reader.isVardoProducer());
    EXPECT_EQ(fixture.records[0].activeMap, ActiveMap::offsetMap);
}

// A missing producer is no error, unlike an unsupported one: the read succeeds and the record
// keeps no map.
TEST(ProducerCheck, AFileWithoutProducerSelectsNoMap) {
    test_support::FixtureReader fixture("empty_debug_info.o");
    fixture.records.emplace_back("kernel", 0, 31);
    ASSERT_EQ(fixture.readError(), "");
    EXPECT_FALSE(fixture.reader.isVardoProducer());
    EXPECT_EQ(fixture.records[0].activeMap, ActiveMap::none);
}

TEST(ProducerCheck, AnUnsupportedProducerEndsTheRead) {
    test_support::FixtureReader fixture("unsupported_producer.o");
    EXPECT_EQ(fixture.readError(), "Unsupported compiler version");
}

}  // namespace
