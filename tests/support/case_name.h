// Names for the cases of parameterised tests, so that test and ctest names
// say what a case is instead of an index or the bytes of its parameter.
//
//   INSTANTIATE_TEST_SUITE_P(Cases, Suite, testing::Values(...), test_support::nameByWhat);
//   INSTANTIATE_TEST_SUITE_P(Fixtures, Suite, testing::Values("a_g2_O0.o"), test_support::fileCaseName);
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace test_support {

// A description in camel case, kept to the letters, digits and underscores
// a test name may hold: "a sub-register adds a bit piece" gives
// "ASubRegisterAddsABitPiece". Apostrophes vanish ("register's" gives
// "Registers"); two numbers in a row keep an underscore between them
// ("[4, 8)" gives "4_8").
inline std::string caseName(const std::string& description) {
    std::string name;
    bool wordStart = true;
    for (char c : description) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\'') continue;
        if (!std::isalnum(u) && c != '_') {
            wordStart = true;
            continue;
        }
        if (wordStart && std::isdigit(u) && !name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) {
            name += '_';
        }
        name += wordStart ? static_cast<char>(std::toupper(u)) : c;
        wordStart = false;
    }
    return name;
}

// Names a case by the `what` field of its parameter.
inline constexpr auto nameByWhat = [](const auto& info) { return caseName(info.param.what); };

// Names a case whose parameter is a fixture file by the file's name without
// its extension, other characters than letters, digits and underscores
// made underscores: "accumulate_g2_O0.o" gives "accumulate_g2_O0".
inline std::string fileCaseName(const testing::TestParamInfo<const char*>& info) {
    std::string name = info.param;
    name = name.substr(0, name.rfind('.'));
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
}

}  // namespace test_support
