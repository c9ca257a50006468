#!/usr/bin/env bash
# Runs the merge and error-path tests of a normal build under valgrind's
# memcheck: any memory error or definite leak fails.
#   scripts/memcheck.sh [BUILD_DIR]
# The allocation-failure tests (linemap_boundary_tests) replace operator new
# themselves and run under AddressSanitizer instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
filter='MergeErrorPaths.*:MergeDebugInfo.*:*MergeOfClangKernel.*:MergeDriver.*:TempFile.*:HostileInput.*'
filter+=':Exports.*:EndToEnd.*:DwarfWriterErrors.*:ContainerParser.*:DebugDataDump.*'
valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite \
  "$build/tests/linemap_tests" --gtest_filter="$filter" --gtest_brief=1
