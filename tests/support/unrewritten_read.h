// Reading a fixture as the merge does before anything is made native: every
// unit, DIE and attribute value, with each unit's references resolved. For
// the tests of the readers, which the rewrite passes would otherwise stand
// between.
#pragma once

#include <exception>
#include <string>

#include "support/dwarf_fixture.h"

namespace test_support {

// The exception text, or "" when reading succeeds.
inline std::string readUnrewritten(FixtureReader& fixture) {
    try {
        fixture.reader.read();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

}  // namespace test_support
