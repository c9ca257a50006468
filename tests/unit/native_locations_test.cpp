// Variable locations through the whole merge, read back by independent
// readers: every register form names the finalizer's register, every input
// form of DW_AT_location (block, data4 list pointer, exprloc, sec_offset
// list) is written, each description of a list over its own code, ranges
// stop at the function's native end, and the operations of DWARF 4 and 5
// and the GNU extensions survive, but for those naming an input DIE by its
// offset.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "finalizer/finalizer_writer.h"
#include "merge/merge_debug_info.h"
#include "support/dwarf_oracles.h"
#include "support/stand_in_merge.h"
#include "support/temp_dir.h"

namespace {

using finalizer_debug_info::FinalizerFileWriter;
using finalizer_debug_info::FunctionBuilder;
using finalizer_debug_info::Location;
using finalizer_debug_info::ValueRange;

std::string fixture(const std::string& name) { return std::string(LINEMAP_FIXTURE_DIR) + "/" + name; }

// "kern" at native offset 0x100, each front-end position p of its 0x40
// bytes at 2p; front-end register n lives in finalizer register n + 100
// unless the test says otherwise.
FunctionBuilder& kern(FinalizerFileWriter& file) {
    FunctionBuilder& function = file.function("kern", 0x100);
    for (uint32_t position = 0; position <= 0x40; position += 4) function.index(position, 2 * position);
    return function;
}

void everywhere(FunctionBuilder& function, uint16_t frontEndRegister) {
    function.variable("V" + std::to_string(frontEndRegister),
                      std::vector<ValueRange>{{0, 0, Location::reg(static_cast<uint16_t>(frontEndRegister + 100))}});
}

// Merges `object` and returns the merged file's path; empty on failure.
std::string merged(const test_support::TempDir& dir, const std::string& object, const FinalizerFileWriter& file) {
    file.writeTo(dir.file("kernel.dbg"));
    common::LineMappingList mappings;
    std::string error;
    const std::string output = dir.file("kernel.dbgelf");
    const bool ok = merge::mergeDebugInfo(fixture(object).c_str(), dir.file("kernel.dbg").c_str(), output.c_str(),
                                          31, mappings, nullptr, nullptr, &error);
    EXPECT_TRUE(ok) << error;
    return ok ? output : std::string();
}

// The text a dump gives for the DIE named `name`: from its first line to
// the next DIE's, a DIE starting at each line that begins with `dieStart`
// and holds `dieMark`; its name is on a line that holds `nameMark` and
// ends in `nameEnd`.
std::string dieText(const std::string& dump, const std::string& name, const std::string& dieStart,
                    const std::string& dieMark, const std::string& nameMark, const std::string& nameEnd) {
    std::istringstream lines(dump);
    std::vector<std::string> dies(1);
    std::vector<bool> named(1, false);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, dieStart.size(), dieStart) == 0 && line.find(dieMark) != std::string::npos) {
            dies.emplace_back();
            named.push_back(false);
        }
        dies.back() += line + "\n";
        if (line.find(nameMark) != std::string::npos && line.size() >= nameEnd.size() &&
            line.compare(line.size() - nameEnd.size(), nameEnd.size(), nameEnd) == 0)
            named.back() = true;
    }
    for (std::size_t i = 0; i < dies.size(); ++i) {
        if (named[i]) return dies[i];
    }
    ADD_FAILURE() << "no DIE " << name << " in\n" << dump;
    return "";
}

// "0x0000002e:   DW_TAG_subprogram"
std::string llvmDie(const std::string& dump, const std::string& name) {
    return dieText(dump, name, "0x", ": ", "DW_AT_name\t", "(\"" + name + "\")");
}

// " <1><2e>: Abbrev Number: 2 (DW_TAG_subprogram)", its name
// "DW_AT_name        : (indirect string, offset: 0x1c): e"
std::string readelfDie(const std::string& dump, const std::string& name) {
    return dieText(dump, name, " <", ">: Abbrev Number", "DW_AT_name        : (indirect string", "): " + name);
}

struct Expected {
    const char* variable;
    const char* location;  // as the reader prints it
};

TEST(NativeLocations, EveryRegisterFormNamesTheFinalizersRegister) {
    test_support::TempDir dir;
    FinalizerFileWriter file(3);
    FunctionBuilder& function = kern(file);
    for (uint16_t reg : {0, 31, 40, 5}) everywhere(function, reg);
    // V3 moves into memory halfway; V7 is kept in registers past the last
    // mapped position (0x40), up to 0x70.
    function.variable("V3", std::vector<ValueRange>{{0, 0x10, Location::reg(103)}, {0x10, 0x40, Location::memory(0x40)}});
    function.variable("V7", std::vector<ValueRange>{{0x20, 0x60, Location::reg(107)}, {0x60, 0x70, Location::reg(108)}});
    const std::string output = merged(dir, "register_operations.o", file);
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(test_support::independentReadersComplain(output), "");

    const std::string dump = test_support::runCommand("llvm-dwarfdump-14 --debug-info '" + output + "'").output;
    const Expected expected[] = {
        {"r0", "DW_AT_location\t(DW_OP_regx 0x64)"},
        {"r31", "DW_AT_location\t(DW_OP_regx 0x83)"},
        {"rx", "DW_AT_location\t(DW_OP_regx 0x8c)"},
        {"b5", "DW_AT_location\t(DW_OP_bregx 0x69 +16)"},
        {"b0", "DW_AT_location\t(DW_OP_bregx 0x64 -8)"},
        {"bx", "DW_AT_location\t(DW_OP_bregx 0x8c +24)"},
        // The data4 list pointer, each description over its own code:
        // DW_OP_reg3 over [0, 0x10) in V3's register, DW_OP_breg3 +4 over
        // [0x10, 0x40), where V3 is spilled.
        {"moving", "[0x0000000000000100, 0x0000000000000120): DW_OP_regx 0x67\n"},
        {"moving", "[0x0000000000000120, 0x0000000000000180): DW_OP_const8u 0x9ff000000000040, DW_OP_deref)"},
        // [0x20, 0x60) ends past the last position: at the native end,
        // 0x100 + 2 * 0x40 + 8; [0x60, 0x70) lies wholly past it.
        {"late", "(0x00000000: \n                     [0x0000000000000140, 0x0000000000000180): DW_OP_regx 0x6b)"},
    };
    for (const Expected& e : expected) {
        EXPECT_NE(llvmDie(dump, e.variable).find(e.location), std::string::npos)
            << e.variable << ": " << e.location << "\n"
            << llvmDie(dump, e.variable);
    }
    const std::string lists = test_support::runCommand("readelf --debug-dump=loc '" + output + "'").output;
    EXPECT_EQ(lists.find("ffffffff"), std::string::npos) << "no entry may begin at all ones:\n" << lists;
}

// clang at -O2 moves saxpy's "y" from RDI (register 5) into RBX (register
// 3) at 0x22 and describes it by its entry value from 0x48: each
// description keeps its own code, so both registers are described, each in
// its stand-in register (n + 32) over the native code of its own positions
// (2 x position from 0x100), whatever the DWARF version says it with, the
// two ranges meeting where the code of the move begins. The entry value
// names no register to rename and is not kept.
TEST(NativeLocations, EachDescriptionOfAClangListHoldsOverItsOwnCode) {
    for (int dwarf : {2, 3, 4, 5}) {
        SCOPED_TRACE("DWARF " + std::to_string(dwarf));
        test_support::TempDir dir;
        const test_support::StandInMerge merge = test_support::mergeWithStandInFinalizer(
            LINEMAP_TOOL, dir, fixture("saxpy_g" + std::to_string(dwarf) + "_O2.o"), "saxpy");
        ASSERT_TRUE(merge.ok) << merge.error;
        const std::string dump =
            test_support::runCommand("llvm-dwarfdump-14 --debug-info '" + merge.output + "'").output;
        const std::string y = llvmDie(dump, "y");
        EXPECT_NE(y.find("[0x0000000000000100, 0x000000000000012e): DW_OP_regx 0x25\n"
                         "                     [0x000000000000012e, 0x0000000000000176): DW_OP_regx 0x23)"),
                  std::string::npos)
            << y;
    }
}

TEST(NativeLocations, Dwarf4ExpressionsAndListsAreWrittenWithEveryOperation) {
    test_support::TempDir dir;
    FinalizerFileWriter file(3);
    FunctionBuilder& function = kern(file);
    for (uint16_t reg : {5, 3, 2}) everywhere(function, reg);
    function.variable("V6", std::vector<ValueRange>{{0, 0x20, Location::reg(106)}, {0x20, 0x40, Location::reg(116)}});
    // V4 is in register 104 from the function's entry on.
    function.variable("V4", std::vector<ValueRange>{{0, 0x8, Location::reg(104)}, {0x8, 0x40, Location::reg(114)}});
    const std::string output = merged(dir, "location_forms.o", file);
    ASSERT_FALSE(output.empty());

    // The sec_offset list, in the finalizer's registers: DW_OP_reg6 over
    // [0, 0x10), DW_OP_breg6 +8 over [0x10, 0x40), V6 moving at 0x20.
    const std::string llvm = test_support::runCommand("llvm-dwarfdump-14 --debug-info '" + output + "'").output;
    for (const char* entry : {"[0x0000000000000100, 0x0000000000000120): DW_OP_regx 0x6a\n",
                              "[0x0000000000000120, 0x0000000000000140): DW_OP_bregx 0x6a +8\n",
                              "[0x0000000000000140, 0x0000000000000180): DW_OP_bregx 0x74 +8)"})
        EXPECT_NE(llvmDie(llvm, "l").find(entry), std::string::npos) << entry << "\n" << llvmDie(llvm, "l");

    // binutils knows every operation, LLVM 14 not the GNU ones.
    const test_support::CommandResult readelf = test_support::runCommand("readelf --debug-dump=info '" + output + "'");
    ASSERT_EQ(readelf.status, 0) << readelf.output;
    EXPECT_EQ(readelf.output.find("Warning"), std::string::npos) << readelf.output;
    EXPECT_EQ(readelf.output.find("Unknown location op"), std::string::npos) << readelf.output;
    const Expected expected[] = {
        // kern: rewritten; the operations after the register stay.
        {"e", "(DW_OP_regx: 105 (r105))"},
        {"u", "(DW_OP_regx: 105 (r105); DW_OP_GNU_uninit)"},
        // The entry value names the register V4 is in on entry.
        {"ev", "(DW_OP_bregx: 103 (r103) 0; DW_OP_GNU_entry_value: (DW_OP_regx: 104 (r104)); DW_OP_plus; "
               "DW_OP_stack_value)"},
        {"iv", "(DW_OP_regx: 102 (r102); DW_OP_piece: 4; DW_OP_implicit_value 4 byte block: aa bb cc dd ; "
               "DW_OP_piece: 4)"},
        // other: no record, the operations as read.
        {"tls", "(DW_OP_const1u: 16; DW_OP_GNU_push_tls_address or DW_OP_HP_unknown)"},
        {"uninit", "(DW_OP_lit0; DW_OP_GNU_uninit)"},
        {"value", "(DW_OP_implicit_value 4 byte block: 11 22 33 44 )"},
        {"stack", "(DW_OP_lit1; DW_OP_stack_value)"},
        // DW_OP_entry_value may come back as its GNU twin.
        {"entry", "entry_value: (DW_OP_reg5 (r5)); DW_OP_stack_value)"},
        {"gnu_entry", "(DW_OP_GNU_entry_value: (DW_OP_reg4 (r4)); DW_OP_stack_value)"},
        {"segmented", "DW_AT_segment     : 1 byte block: 33"},
    };
    for (const Expected& e : expected) {
        const std::string die = readelfDie(readelf.output, e.variable);
        EXPECT_NE(die.find(e.location), std::string::npos) << e.variable << ": " << e.location << "\n" << die;
    }
    // An operand that is the offset of an input DIE would name another DIE
    // of the output, or none: such a location is not written.
    for (const char* variable : {"pointer", "gnu_pointer", "regval", "deref", "convert", "reinterpret", "parameter"}) {
        const std::string die = readelfDie(readelf.output, variable);
        EXPECT_EQ(die.find("DW_AT_location"), std::string::npos) << variable << "\n" << die;
    }
}

}  // namespace
