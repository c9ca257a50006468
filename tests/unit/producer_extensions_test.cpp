// The two producer operations built on top of libdwarf's producer.
#include <gtest/gtest.h>

#include <dwarf.h>

#include "dwarf_output/producer_extensions.h"

namespace {

using dwarf_output::ExpressionBuilder;

class Producer {
public:
    Producer() {
        Dwarf_Error error = nullptr;
        int result = dwarf_producer_init(DW_DLC_WRITE | DW_DLC_SIZE_64, &Producer::callback, nullptr, nullptr,
                                         nullptr, "x86_64", "V2", nullptr, &producer_, &error);
        EXPECT_EQ(result, DW_DLV_OK);
    }
    ~Producer() { dwarf_producer_finish(producer_, nullptr); }
    Dwarf_P_Debug get() const { return producer_; }

private:
    static int callback(const char*, int, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned, Dwarf_Unsigned,
                        Dwarf_Unsigned*, void*, int*) {
        return 0;
    }
    Dwarf_P_Debug producer_ = nullptr;
};

TEST(ProducerExtensions, VendorOperationFollowsStandardOnes) {
    Producer producer;
    ExpressionBuilder expression(producer.get());
    ASSERT_NE(expression.addGen(DW_OP_reg5, 0, 0), static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT));
    dwarf_output::dwarf_add_expr_xbregx(expression, 0xe9, 5, 7, 9);
    ASSERT_NE(expression.addGen(DW_OP_bregx, 300, 0), static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT));
    ASSERT_NE(expression.addAddr(0x1122334455667788ull), static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT));
    const std::vector<unsigned char> expected = {
        DW_OP_reg5,
        0xe9, 5, 7, 9,
        DW_OP_bregx, 0xAC, 0x02, 0x00,
        DW_OP_addr, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
    };
    EXPECT_EQ(expression.bytes(), expected);
}

TEST(ProducerExtensions, VendorOperationOperandEncoding) {
    Producer producer;
    ExpressionBuilder expression(producer.get());
    // A tagged offset word: its sign bit is clear, so the signed encoding
    // ends with a clear bit 6 in the last group.
    dwarf_output::dwarf_add_expr_xbregx(expression, 0xe9, 200, 0x0200000000000040ull, 0);
    const std::vector<unsigned char> expected = {0xe9, 0xC8, 0x01, 0xC0, 0x80, 0x80, 0x80, 0x80,
                                                 0x80, 0x80, 0x80, 0x02, 0x00};
    EXPECT_EQ(expression.bytes(), expected);
}

TEST(ProducerExtensions, ProducerRefusesTheVendorOperationItself) {
    Producer producer;
    ExpressionBuilder expression(producer.get());
    EXPECT_EQ(expression.addGen(0xe9, 1, 2), static_cast<Dwarf_Unsigned>(DW_DLV_NOCOUNT));
}

TEST(ProducerExtensions, LocationListFormsWidenOnlyFor64BitAddresses) {
    // Unit 1: a compile unit with (name, string); unit 2's table holds a
    // variable with (location, data4) and (byte_size, data4).
    const std::vector<unsigned char> abbrev = {
        1, DW_TAG_compile_unit, 1, DW_AT_name, DW_FORM_string, 0, 0, 0,
        1, DW_TAG_variable, 0, DW_AT_location, DW_FORM_data4, DW_AT_byte_size, DW_FORM_data4, 0, 0, 0,
    };
    std::vector<unsigned char> narrow = abbrev;
    dwarf_output::fixLocationListForms(narrow.data(), narrow.size(), false);
    EXPECT_EQ(narrow, abbrev);
    std::vector<unsigned char> wide = abbrev;
    dwarf_output::fixLocationListForms(wide.data(), wide.size(), true);
    std::vector<unsigned char> expected = abbrev;
    expected[12] = DW_FORM_data8;
    EXPECT_EQ(wide, expected);
    // A truncated table is left alone past its end.
    std::vector<unsigned char> cut(abbrev.begin(), abbrev.begin() + 12);
    dwarf_output::fixLocationListForms(cut.data(), cut.size(), true);
}

}  // namespace
