#!/usr/bin/env bash
# Sets up, builds and runs the main job, the example: three OpenCL kernels
# are compiled, given stand-in finalizer files and packed into a container;
# the tool prints the container's line-mapping table, merged ELF files are
# written and their line tables shown with llvm-dwarfdump, and the C host
# program reads the container through the shared library.
# Installs only the packages of scripts/packages/run.txt and builds only the
# library, the tool and the example host. Outputs go to build/example.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" run
"$root/scripts/build.sh" "$root/build" -DLINEMAP_BUILD_TESTS=OFF
"$root/examples/run-example.sh" "$root/build" "$root/build/example"
