#!/usr/bin/env bash
# Installs the build component by component into a scratch prefix and uses it
# as another project would: the runtime component alone must be the library
# and its SONAME link; each further component adds only its own files, and
# together they are the whole install. A stripped runtime install keeps the
# five exports. The installed tool makes a container from an installed
# example kernel, and the example host is built from its installed source
# once through the installed CMake project (find_package(OclLineMapper)) and
# once with pkg-config; both read the container through the installed
# library.
#   install_test.sh BUILD_DIR SOURCE_DIR CLANG [SANITIZER_LIST]
# With a sanitizer list (the build's LINEMAP_SANITIZE) the hosts are built
# with the same sanitizers, which the installed library needs.
set -euo pipefail
build=$1
source=$2
clang=$3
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

# Every file and link under a prefix, relative to it, sorted.
manifest() {
  (cd "$1" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
}

# Installs one component into $prefix; fails unless every file it adds
# matches PATTERN (an extended regular expression).
add_component() {
  local component=$1 pattern=$2 before added
  before=$(manifest "$prefix")
  cmake --install "$build" --prefix "$prefix" --component "$component" >/dev/null
  added=$(LC_ALL=C comm -13 <(echo "$before") <(manifest "$prefix"))
  [ -n "$added" ] || fail "component $component installs nothing"
  local stray
  stray=$(grep -Ev "$pattern" <<<"$added" || true)
  [ -z "$stray" ] || fail "component $component installs files that are not its own:"$'\n'"$stray"
}

mkdir -p "$prefix"
cmake --install "$build" --prefix "$prefix" --component runtime >/dev/null
runtime=$(manifest "$prefix")
library=$(grep '/libocl_line_mapper\.so\.1$' <<<"$runtime" || true)
[ -n "$library" ] || fail "the runtime component has no libocl_line_mapper.so.1: $runtime"
libdir=$prefix/$(dirname "$library")
real=$(grep -vxF "$library" <<<"$runtime" || true)
[ "$(wc -l <<<"$runtime")" = 2 ] && [ "${real%.*.*}" = "$library" ] && [[ ${real#"$library"} =~ ^\.[0-9]+\.[0-9]+$ ]] ||
  fail "the runtime component is not just the library and its SONAME link:"$'\n'"$runtime"
readelf -d "$libdir/libocl_line_mapper.so.1" | grep -q 'SONAME.*\[libocl_line_mapper\.so\.1\]' ||
  fail "the library has no SONAME libocl_line_mapper.so.1"

add_component development '^(include/ocl_line_mapper[a-z_]*\.h|.*/libocl_line_mapper\.so|.*/cmake/OclLineMapper/.*|.*/pkgconfig/ocl-line-mapper\.pc)$'
add_component tools '^(bin/ocl-linemap|share/man/man1/ocl-linemap\.1)$'
add_component examples '^share/ocl-line-mapper/examples/'
cmake --install "$build" --prefix "$work/whole" >/dev/null
[ "$(manifest "$prefix")" = "$(manifest "$work/whole")" ] ||
  fail "the components together are not the whole install:"$'\n'"$(diff <(manifest "$prefix") <(manifest "$work/whole"))"
examples=$prefix/share/ocl-line-mapper/examples
for file in include/ocl_line_mapper.h include/ocl_line_mapper_version.h include/ocl_line_mapper_table.h \
            "${library%/*}/cmake/OclLineMapper/OclLineMapperConfig.cmake" "${library%/*}/pkgconfig/ocl-line-mapper.pc" \
            share/ocl-line-mapper/examples/CMakeLists.txt share/ocl-line-mapper/examples/host.c \
            share/ocl-line-mapper/examples/kernels/reduce.cl share/man/man1/ocl-linemap.1; do
  [ -e "$prefix/$file" ] || fail "missing $file"
done

# The header's version is the one the SONAME, the file name and pkg-config carry.
export PKG_CONFIG_PATH=$libdir/pkgconfig
version=$(sed -n 's/^#define OCL_LINE_MAPPER_VERSION_\(MAJOR\|MINOR\|PATCH\) \([0-9]*\)$/\2/p' \
  "$prefix/include/ocl_line_mapper_version.h" | paste -sd.)
[ "$version" = "$(pkg-config --modversion ocl-line-mapper)" ] && [ -e "$libdir/libocl_line_mapper.so.$version" ] &&
  [ -e "$libdir/libocl_line_mapper.so.${version%%.*}" ] ||
  fail "header version '$version', pkg-config $(pkg-config --modversion ocl-line-mapper), library files: $(ls "$libdir")"

# --strip: no debug information left, the exports as they were.
cmake --install "$build" --prefix "$work/stripped" --component runtime --strip >/dev/null
stripped=$work/stripped/$real
! readelf -S -W "$stripped" | grep -q '\.debug_info' || fail "--strip left .debug_info in the library"
cmake -DLIBRARY="$stripped" -P "$source/tests/check_exports.cmake" || fail "the stripped library's exports differ"

"$clang" -x cl -Xclang -finclude-default-header -target x86_64-linux-gnu -O0 -g -gdwarf-2 \
  -c "$examples/kernels/reduce.cl" -o "$work/reduce.o"
"$prefix/bin/ocl-linemap" fake-finalizer "$work/reduce.o" -o "$work/reduce.dbg" >/dev/null
"$prefix/bin/ocl-linemap" pack -o "$work/reduce.container" "reduce=$work/reduce.o:$work/reduce.dbg" >/dev/null

# check_host HOST LOADED: LOADED is the library the host says it loaded.
check_host() {
  local host=$1 loaded=$2 dump=$work/dump-$(basename "$1")
  mkdir -p "$dump"
  local output
  output=$("$host" "$work/reduce.container" "$dump") || fail "$host failed: $output"
  grep -qx "loaded $loaded (version [0-9]*\.[0-9]*\.[0-9]*)" <<<"$output" || fail "$host did not load $loaded: $output"
  grep -q "^kernel reduce: [1-9][0-9]* mappings" <<<"$output" || fail "$host printed no mappings: $output"
  grep -q "^  file [0-9]: $examples/kernels/reduce.cl$" <<<"$output" || fail "$host printed no source file: $output"
  [ -s "$dump/reduce.dbgelf" ] || fail "$host dumped no merged ELF file"
}

cmake -S "$examples" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_FLAGS="${flags[*]:-}" -DCMAKE_EXE_LINKER_FLAGS="${flags[*]:-}" >/dev/null
cmake --build "$work/consumer" >/dev/null
check_host "$work/consumer/example_host" "$libdir/libocl_line_mapper.so.$version"

# pkg-config: the headers and the library through its flags; the host finds
# the library by its SONAME on the run path.
cc -std=c99 -Wall -Wextra -Werror "${flags[@]}" "$examples/host.c" -o "$work/pkgconfig_host" \
  $(pkg-config --cflags --libs ocl-line-mapper) -Wl,-rpath,"$(pkg-config --variable=libdir ocl-line-mapper)" \
  -ldl
check_host "$work/pkgconfig_host" libocl_line_mapper.so.1
echo "install test: runtime, development, tools and examples installed apart; used through find_package and pkg-config"
