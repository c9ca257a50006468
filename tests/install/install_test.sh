#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as another project
# would: the installed tool makes a container, the example host is built once
# through find_package(OclLineMapper) and once with pkg-config, and both read
# the container through the installed library.
#   install_test.sh BUILD_DIR SOURCE_DIR KERNEL_OBJECT [SANITIZER_LIST]
# With a sanitizer list (the build's LINEMAP_SANITIZE) the consumers are
# built with the same sanitizers, which the installed library needs.
set -euo pipefail
build=$1
source=$2
object=$3
sanitize=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
flags=()
[ -n "$sanitize" ] && flags=(-fsanitize="$sanitize")

fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libocl_line_mapper.so.1' -print -quit)")
[ -n "$libdir" ] || fail "no libocl_line_mapper.so.1 under $prefix"
for file in "$prefix/include/ocl_line_mapper.h" "$prefix/bin/ocl-linemap" \
            "$libdir/cmake/OclLineMapper/OclLineMapperConfig.cmake" "$libdir/pkgconfig/ocl-line-mapper.pc"; do
  [ -e "$file" ] || fail "missing $file"
done
readelf -d "$libdir/libocl_line_mapper.so.1" | grep -q 'SONAME.*\[libocl_line_mapper\.so\.1\]' ||
  fail "the library has no SONAME libocl_line_mapper.so.1"

"$prefix/bin/ocl-linemap" fake-finalizer "$object" -o "$work/kernel.dbg" >/dev/null
"$prefix/bin/ocl-linemap" pack -o "$work/kernel.container" "reduce=$object:$work/kernel.dbg" >/dev/null

check_host() {
  local host=$1 dump=$work/dump-$(basename "$1")
  mkdir -p "$dump"
  local output
  output=$("$host" "$work/kernel.container" "$dump") || fail "$host failed: $output"
  grep -q "^loaded .*libocl_line_mapper\.so" <<<"$output" || fail "$host did not load the installed library: $output"
  grep -q "^kernel reduce: [1-9][0-9]* mappings" <<<"$output" || fail "$host printed no mappings: $output"
  [ -s "$dump/reduce.dbgelf" ] || fail "$host dumped no merged ELF file"
}

cmake -S "$source/tests/install/consumer" -B "$work/consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_HOST_SOURCE="$source/examples/host.c" \
  -DCMAKE_C_FLAGS="${flags[*]:-}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]:-}" >/dev/null
cmake --build "$work/consumer" >/dev/null
check_host "$work/consumer/consumer_host"

# pkg-config: the header and the library through its flags; the host finds
# the library by its SONAME on the run path.
export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c99 -Wall -Wextra -Werror "${flags[@]}" "$source/examples/host.c" -o "$work/pkgconfig_host" \
  $(pkg-config --cflags --libs ocl-line-mapper) -Wl,-rpath,"$(pkg-config --variable=libdir ocl-line-mapper)" \
  -ldl
check_host "$work/pkgconfig_host"
echo "install test: installed tree used through find_package and pkg-config"
