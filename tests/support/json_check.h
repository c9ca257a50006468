// A strict JSON syntax check (RFC 8259), for the output of the tool: an
// empty string when `text` is one JSON value with nothing but white space
// around it, else what is wrong and where.
#pragma once

#include <string>

namespace test_support {

std::string jsonSyntaxError(const std::string& text);

}  // namespace test_support
