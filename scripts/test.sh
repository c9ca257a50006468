#!/usr/bin/env bash
# Sets up, builds and runs every test: the packages of
# scripts/packages/run.txt and test.txt, the build with the test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" run test
"$root/scripts/build.sh" "$root/build" -DLINEMAP_BUILD_TESTS=ON
cd "$root/build"
ctest --output-on-failure -j"$(nproc)"
