// Skips a test whose independent reader is not installed, or fails it
// under CI, where the test layer's packages must have brought the reader:
//
//   TEST(Readers, EuReadelfReadsIt) {
//       LINEMAP_REQUIRE_READER("eu-readelf");
//       ...
//   }
#pragma once

#include <gtest/gtest.h>

#include "support/dwarf_oracles.h"

#define LINEMAP_REQUIRE_READER(command)                                                  \
    do {                                                                               \
        if (!test_support::haveCommand(command)) {                                     \
            if (test_support::readersRequired()) FAIL() << command " is not installed"; \
            GTEST_SKIP() << command " is not installed";                               \
        }                                                                              \
    } while (false)
