// Which expressions of attributes that no rewrite translates are copied to
// the merged file: those that read nothing of the front end's machine.
#include <gtest/gtest.h>

#include <dwarf.h>

#include <vector>

#include "dwarf_input/location_operations.h"

namespace {

using Op = dwarf_info::LocationOp;

// One disqualifying operation anywhere in the expression must turn the answer to false, so rows
// put it first, last or in the middle: DW_OP_lit4, DW_OP_breg31, DW_OP_plus fails on its second
// operation.
TEST(LocationOperations, AnExpressionNamesNothingOfTheFrontEndOnlyWithoutRegistersAddressesOrDies) {
    // An empty ops vector is a valid row and expects true, as there is nothing in it to object to.
    struct Case {
        const char* what;
        std::vector<Op> ops;
        bool namesNothing;
    };
    // DW_OP_deref alone does not decide: it passes after the object's address and fails after
    // DW_OP_fbreg. Likewise DW_OP_const4u 0x10 is refused only for the DW_OP_form_tls_address
    // behind it. The frame offset -8 is stored as its unsigned 64-bit two's complement.
    const Case cases[] = {
        {"empty", {}, true},
        {"a member's offset", {Op{DW_OP_plus_uconst, 8}}, true},
        {"arithmetic on constants", {Op{DW_OP_lit3}, Op{DW_OP_const2u, 300}, Op{DW_OP_mul}, Op{DW_OP_neg}}, true},
        {"the object's address, read",
         {Op{DW_OP_push_object_address}, Op{DW_OP_deref_size, 4}, Op{DW_OP_lit1}, Op{DW_OP_plus}},
         true},
        {"a value of its own", {Op{DW_OP_lit0}, Op{DW_OP_stack_value}, Op{DW_OP_piece, 4}}, true},
        {"a register", {Op{DW_OP_reg5}}, false},
        {"a register's contents", {Op{DW_OP_bregx, 40, 0}, Op{DW_OP_deref}}, false},
        {"a register after constants", {Op{DW_OP_lit4}, Op{DW_OP_breg31, 0}, Op{DW_OP_plus}}, false},
        {"the frame base", {Op{DW_OP_fbreg, static_cast<uint64_t>(-8)}, Op{DW_OP_deref}}, false},
        {"the CFA", {Op{DW_OP_call_frame_cfa}}, false},
        {"an address", {Op{DW_OP_addr, 0x10}}, false},
        {"a thread-local offset", {Op{DW_OP_const4u, 0x10}, Op{DW_OP_form_tls_address}}, false},
        {"an entry value", {Op{DW_OP_entry_value, 1, 0}, Op{DW_OP_stack_value}}, false},
        {"a DIE", {Op{DW_OP_call4, 0x2a}}, false},
        {"a vendor register", {Op{dwarf_info::vendorRegisterOperation, 40, 0}}, false},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed text tells which
    // row failed.
    for (const Case& c : cases)
        EXPECT_EQ(dwarf_info::namesNothingOfTheFrontEnd(c.ops), c.namesNothing) << c.what;
}

}  // namespace
