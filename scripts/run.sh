#!/usr/bin/env bash
# Sets up, builds and runs the main job, the example: three OpenCL kernels
# are compiled, given stand-in finalizer files and packed into a container;
# the tool prints the container's line-mapping table, merged ELF files are
# written and their line tables shown with llvm-dwarfdump, and the C host
# program reads the container through the shared library.
# Outputs go to build/example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
"$root/examples/run-example.sh" "$root/build" "$root/build/example"
