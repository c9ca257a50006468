#!/usr/bin/env bash
# The line mapper end to end on three OpenCL kernels, as a debugger would use
# it: compile the kernels with clang, make a stand-in finalizer file for each
# (made up: there is no finalizer here), pack them into one debug-info
# container, read it and print its line-mapping table, write each kernel's
# merged ELF file and show its line table, then run the C host program.
#   examples/run-example.sh [BUILD_DIR] [OUT_DIR]
# BUILD_DIR (default: build) must hold a build of the project; the outputs go
# to OUT_DIR (default: BUILD_DIR/example).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../build}" && pwd)
out=${2:-$build/example}
tool=$build/tools/ocl-linemap
host=$build/examples/example_host
clang=$(command -v clang-14 || command -v clang)
kernels=(histogram particles reduce)

mkdir -p "$out/dump"
specs=()
for kernel in "${kernels[@]}"; do
  # -O0: a debugging build, every variable where the source puts it.
  "$clang" -x cl -Xclang -finclude-default-header -target x86_64-linux-gnu -O0 -g -gdwarf-2 \
    -c "$here/kernels/$kernel.cl" -o "$out/$kernel.o"
  "$tool" fake-finalizer "$out/$kernel.o" -o "$out/$kernel.dbg" >/dev/null
  specs+=("$kernel=$out/$kernel.o:$out/$kernel.dbg")
done
"$tool" pack -o "$out/example.container" "${specs[@]}" >/dev/null

echo "== ocl-linemap show example.container"
"$tool" show "$out/example.container"

for kernel in "${kernels[@]}"; do
  "$tool" merge "$out/$kernel.o" "$out/$kernel.dbg" -o "$out/$kernel.dbgelf" >/dev/null
  echo
  echo "== llvm-dwarfdump-14 --debug-line $kernel.dbgelf"
  # The rows of the merged line table: native addresses, source positions.
  # LLVM knows no target for the merged files' machine (182) and says so on
  # the error stream; the line table is read all the same.
  llvm-dwarfdump-14 --debug-line "$out/$kernel.dbgelf" 2>/dev/null | sed -n '/^Address/,/^$/p'
done

echo
echo "== example_host example.container dump"
"$host" "$out/example.container" "$out/dump"
