#!/usr/bin/env bash
# Runs the unit tests of a normal build under valgrind's memcheck: any
# memory error or definite leak fails. Extra arguments go to the test
# binary, e.g. --gtest_filter='MergeErrorPaths.*'.
#   scripts/memcheck.sh [BUILD_DIR] [gtest arguments...]
# The allocation-failure tests (linemap_boundary_tests) replace operator new
# themselves, which memcheck would take over; they run under
# AddressSanitizer instead. The address-space sweep (Kernels/OutOfMemory)
# limits its children's address space, which valgrind itself cannot run in;
# it runs in every other build. So do the tests that fork while another
# thread merges: the child holds that merge's memory, which no thread of the
# child frees, and memcheck counts it as lost when the child exits.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  "$build/tests/linemap_tests" --gtest_brief=1 --gtest_filter='-Kernels/OutOfMemory.*:MergeDriver.AChildForkedDuring*:MergeDriver.AForkDuring*' "$@"
