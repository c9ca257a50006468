#!/usr/bin/env bash
# Sets up, builds and runs the main job: packs an example container and reads
# it as a debugger would, printing its line-mapping table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
tool="$root/build/tools/ocl-linemap"
out="$root/build/example"
mkdir -p "$out"
"$tool" pack -o "$out/empty.container"
"$tool" show "$out/empty.container"
