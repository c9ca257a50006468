// A line mapper handle of the exported interface for the life of a test
// object; creating and releasing it are checked.
#pragma once

#include <gtest/gtest.h>

#include "ocl_line_mapper.h"

namespace test_support {

class Handle {
public:
    Handle() { EXPECT_EQ(OclDbgCreateLineMapper(&handle_), 0); }
    ~Handle() { EXPECT_EQ(OclDbgReleaseLineMapper(handle_), 0); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    OclDbgLineMapper get() const { return handle_; }

private:
    OclDbgLineMapper handle_ = nullptr;
};

}  // namespace test_support
