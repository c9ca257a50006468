// Reading clang objects against finalizer files written for them: the
// subprogram addresses and line rows come out in native terms, the same for
// DWARF 2 and DWARF 4.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <dwarf.h>

#include "finalizer/finalizer_reader.h"
#include "finalizer/finalizer_writer.h"
#include "support/dwarf_fixture.h"
#include "support/line_rows.h"
#include "support/temp_dir.h"

namespace {

using dwarf_info::Die;
using test_support::Row;
using finalizer_debug_info::FinalizerFileWriter;
using finalizer_debug_info::FunctionBuilder;

struct Bounds {
    std::string name;
    uint64_t low;
    uint64_t high;
    bool operator==(const Bounds& o) const { return name == o.name && low == o.low && high == o.high; }
};

std::ostream& operator<<(std::ostream& out, const Bounds& b) {
    return out << b.name << " [0x" << std::hex << b.low << ", 0x" << b.high << "]" << std::dec;
}

using Maps = std::vector<std::pair<uint32_t, uint32_t>>;

FunctionBuilder& withIndexMap(FunctionBuilder& function, const Maps& map) {
    for (const auto& [key, value] : map) function.index(key, value);
    // The offset map serves Vardo C only; clang's translation must not use it.
    function.offset(0, 0x7777);
    return function;
}

// Reads `object` against the finalizer file made by `describe`.
class RewrittenObject {
public:
    template <typename Describe>
    RewrittenObject(const std::string& object, Describe describe) : fixture_(object) {
        FinalizerFileWriter file(3);
        describe(file);
        file.writeTo(dir_.file("kernel.dbg"));
        finalizer_debug_info::readFinalizerDebugInfo(dir_.file("kernel.dbg"), fixture_.records, 31);
        EXPECT_EQ(fixture_.readError(), "");
    }

    Die& root() { return fixture_.reader.units.at(0)->root; }

    std::vector<Bounds> bounds() {
        std::vector<Bounds> out;
        for (const Die* die : fixture_.reader.units.at(0)->allDies) {
            if (die->tag != DW_TAG_compile_unit && die->tag != DW_TAG_subprogram) continue;
            const auto* low = die->findAttribute(DW_AT_low_pc);
            const auto* high = die->findAttribute(DW_AT_high_pc);
            out.push_back({die->tag == DW_TAG_compile_unit ? "unit" : std::string(die->attributeString(DW_AT_name)),
                           low != nullptr ? low->address : ~0ull, high != nullptr ? high->address : ~0ull});
        }
        return out;
    }

    std::vector<Row> rows() { return test_support::rowsOf(*root().lineTable); }

private:
    test_support::TempDir dir_;
    test_support::FixtureReader fixture_;
};

// twice at native offset 0, saxpy at 0x400. Keys are front-end offsets
// from each function's low_pc; rows at 0x09, 0x0e, 0x13 in twice and
// 0x37 ... 0x83 (0x17 ... 0x63 into saxpy) land on the next key.
const Maps twiceMap{{0x0, 0x0}, {0x9, 0x8}, {0xe, 0x10}, {0x13, 0x18}, {0x15, 0x20}};
const Maps saxpyMap{{0x0, 0x0}, {0x17, 0x8}, {0x1f, 0x10}, {0x36, 0x20}, {0x50, 0x30}, {0x5d, 0x38}, {0x63, 0x40}};

void saxpyFunctions(FinalizerFileWriter& file) {
    withIndexMap(file.function("twice", 0), twiceMap);
    withIndexMap(file.function("saxpy", 0x400), saxpyMap);
}

TEST(ReaderRewrite, ClangKernelGetsNativeAddressesAndRows) {
    const std::vector<Bounds> expectedBounds{
        {"unit", 0x0, 0x440},    // twice's low, then widened to saxpy's high
        {"twice", 0x0, 0x20},    // base 0: low 0; high base + largest value
        {"saxpy", 0x400, 0x440}  // base + smallest and largest values
    };
    const std::vector<Row> expectedRows{
        {3, 0, 0x0, false},    {4, 12, 0x8, false},   {4, 14, 0x10, false},  {4, 5, 0x18, false},
        {7, 0, 0x400, false},  {8, 13, 0x408, false}, {8, 9, 0x410, false},  {9, 12, 0x410, false},
        {9, 22, 0x420, false}, {9, 24, 0x420, false}, {9, 22, 0x420, false}, {9, 16, 0x420, false},
        {9, 30, 0x430, false}, {9, 32, 0x430, false}, {9, 30, 0x430, false}, {9, 28, 0x430, false},
        {9, 10, 0x438, false}, {10, 1, 0x438, false}, {10, 1, 0x440, true},
    };
    std::vector<std::vector<Row>> rowsByVersion;
    for (const char* object : {"saxpy_g2_O0.o", "saxpy_g4_O0.o"}) {
        RewrittenObject rewritten(object, saxpyFunctions);
        EXPECT_EQ(rewritten.bounds(), expectedBounds) << object;
        EXPECT_EQ(rewritten.rows(), expectedRows) << object;
        rowsByVersion.push_back(rewritten.rows());

        // Parameters live in the frame (DW_OP_fbreg): no finalizer register
        // describes them, so their location lists come out empty.
        const Die& parameter = *rewritten.root().children.at(0)->children.at(0);
        ASSERT_EQ(parameter.attributeString(DW_AT_name), "x");
        EXPECT_TRUE(parameter.findAttribute(DW_AT_location)->locationList().empty()) << object;
    }
    EXPECT_EQ(rowsByVersion[0], rowsByVersion[1]);
}

// twice's front-end [0, 0x15] would claim native code that is not its own.
TEST(ReaderRewrite, UnmatchedClangSubprogramLosesItsAddressesAndRows) {
    RewrittenObject rewritten("saxpy_g4_O0.o",
                              [](FinalizerFileWriter& file) { withIndexMap(file.function("saxpy", 0x400), saxpyMap); });
    EXPECT_EQ(rewritten.bounds(),
              (std::vector<Bounds>{{"unit", 0x0, 0x440}, {"twice", ~0ull, ~0ull}, {"saxpy", 0x400, 0x440}}));
    const std::vector<Row> rows = rewritten.rows();
    ASSERT_EQ(rows.size(), 15u);
    EXPECT_EQ(rows.front(), (Row{7, 0, 0x400, false}));
}

TEST(ReaderRewrite, AbuttingFunctionsEachKeepTheirBoundsAndRows) {
    RewrittenObject rewritten("two_functions.o", [](FinalizerFileWriter& file) {
        withIndexMap(file.function("f", 0x100), {{0x0, 0x0}, {0x8, 0x20}, {0x10, 0x40}});
        withIndexMap(file.function("g", 0x200), {{0x0, 0x0}, {0x8, 0x10}, {0x10, 0x28}});
    });
    EXPECT_EQ(rewritten.bounds(),
              (std::vector<Bounds>{{"unit", 0x100, 0x228}, {"f", 0x100, 0x140}, {"g", 0x200, 0x228}}));
    EXPECT_EQ(rewritten.rows(), (std::vector<Row>{{1, 0, 0x100, false},
                                                  {2, 4, 0x120, false},
                                                  {2, 4, 0x140, true},
                                                  {5, 0, 0x200, false},
                                                  {6, 2, 0x210, false},
                                                  {6, 2, 0x228, true}}));
}

// f ends where g begins, each in a line sequence of its own. With one of
// them left without a record, the row they share an address with (g's
// first row, f's end of sequence) is the unmatched one's and goes with it,
// rather than landing on its neighbour's native bounds.
TEST(ReaderRewrite, AnUnmatchedNeighbourTakesItsRowsAtTheSharedBound) {
    const Maps fMap{{0x0, 0x0}, {0x8, 0x20}, {0x10, 0x40}};
    const Maps gMap{{0x0, 0x0}, {0x8, 0x10}, {0x10, 0x28}};
    struct Case {
        const char* matched;
        std::vector<Bounds> bounds;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"f",
         {{"unit", 0x100, 0x140}, {"f", 0x100, 0x140}, {"g", ~0ull, ~0ull}},
         {{1, 0, 0x100, false}, {2, 4, 0x120, false}, {2, 4, 0x140, true}}},
        // The unit's own low_pc (f's front-end start) lies in no range; it
        // is only ever lowered to cover its children, never raised.
        {"g",
         {{"unit", 0x0, 0x228}, {"f", ~0ull, ~0ull}, {"g", 0x200, 0x228}},
         {{5, 0, 0x200, false}, {6, 2, 0x210, false}, {6, 2, 0x228, true}}},
    };
    for (const Case& c : cases) {
        RewrittenObject rewritten("two_functions.o", [&](FinalizerFileWriter& file) {
            if (std::string(c.matched) == "f") withIndexMap(file.function("f", 0x100), fMap);
            if (std::string(c.matched) == "g") withIndexMap(file.function("g", 0x200), gMap);
        });
        EXPECT_EQ(rewritten.bounds(), c.bounds) << c.matched;
        EXPECT_EQ(rewritten.rows(), c.rows) << c.matched;
    }
}

}  // namespace
