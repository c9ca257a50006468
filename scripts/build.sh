#!/usr/bin/env bash
# Configures and builds into a build directory (default: build). The cmake
# arguments are applied on every run, so that one directory can be switched,
# e.g. between -DLINEMAP_BUILD_TESTS=OFF (scripts/run.sh) and ON
# (scripts/test.sh); configuring again is quick when nothing changed.
#   scripts/build.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
generator=()
[ -f "$build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$build" "${generator[@]}" "$@" >/dev/null
cmake --build "$build" -- -j"$(nproc)"
