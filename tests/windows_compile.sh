#!/usr/bin/env bash
# Compiles the Windows half of the platform layer, the exports, the
# interface sources that hold process-wide state and the C host with the
# MinGW-w64 cross compilers, so that code only a Windows build uses does not
# rot, and checks that the DLL would export exactly the eight functions that
# the .def file and the ELF version script name.
#   windows_compile.sh SOURCE_DIR GENERATED_INCLUDE_DIR
# GENERATED_INCLUDE_DIR holds the headers the build writes (the version).
# Without the cross compilers (scripts/setup.sh ci installs them) it exits
# with 77, which ctest reports as skipped; under CI (CI=true), whose setup
# installs them, it fails instead.
set -euo pipefail
source=$1
generated=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The POSIX thread model: the win32 one of this MinGW has no std::mutex.
cxx=x86_64-w64-mingw32-g++-posix
cc=x86_64-w64-mingw32-gcc
objcopy=x86_64-w64-mingw32-objcopy
for program in "$cxx" "$cc" "$objcopy"; do
  if ! command -v "$program" >/dev/null; then
    echo "windows compile: $program not found (scripts/setup.sh ci installs it)" >&2
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done

flags=(-Wall -Wextra -Werror -I"$source/src" -I"$source/include" -I"$generated")
"$cxx" -std=c++17 "${flags[@]}" -c "$source/src/platform/platform_windows.cpp" -o "$work/platform_windows.o"
"$cxx" -std=c++17 "${flags[@]}" -DOCL_LINE_MAPPER_BUILDING -c "$source/src/interface/exports.cpp" -o "$work/exports.o"
for unit in temp_file merge_driver debug_data_dump; do
  "$cxx" -std=c++17 "${flags[@]}" -c "$source/src/interface/$unit.cpp" -o "$work/$unit.o"
done
"$cc" -std=c99 "${flags[@]}" -c "$source/examples/host.c" -o "$work/host.o"

# dllexport leaves one -export:"Name" directive per function in the object.
"$objcopy" -O binary --only-section=.drectve "$work/exports.o" "$work/drectve"
exported=$(grep -ao 'export:"[A-Za-z]*"' "$work/drectve" | sed 's/export:"\(.*\)"/\1/' | sort)
def=$(sed -n '/^EXPORTS/,$p' "$source/src/interface/exports.def" | sed -n 's/^ *\(OclDbg[A-Za-z]*\).*/\1/p' | sort)
map=$(sed -n 's/^ *\(OclDbg[A-Za-z]*\);.*/\1/p' "$source/src/interface/exports.map" | sort)
if [ "$exported" != "$def" ] || [ "$def" != "$map" ] || [ "$(wc -l <<<"$def")" -ne 8 ]; then
  printf 'windows compile: export lists differ\ndllexport:\n%s\n.def:\n%s\nversion script:\n%s\n' "$exported" "$def" "$map" >&2
  exit 1
fi
echo "windows compile: platform_windows.cpp, exports.cpp, the temporary files, the merge driver, the dump and host.c compile; eight exports"
