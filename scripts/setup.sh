#!/usr/bin/env bash
# Installs the Debian packages of the named layers, each listed in
# scripts/packages/LAYER.txt (one package a line, # starts a comment):
#   run   what scripts/run.sh needs: compilers, CMake, Ninja, libdwarf,
#         libelf, clang and LLVM for the example kernels
#   test  what scripts/test.sh adds: GoogleTest and the tools the tests call
#   ci    what .ci/run adds: valgrind, clang's fuzzing and sanitizer
#         runtime, MinGW-w64
#   scripts/setup.sh LAYER...
# Idempotent: apt-get runs only for packages that are missing. Installing
# them needs root on Debian 12.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -eq 0 ]; then
  echo "usage: scripts/setup.sh LAYER... (layers: run test ci)" >&2
  exit 2
fi

packages=()
for layer in "$@"; do
  list=$here/packages/$layer.txt
  if [ ! -f "$list" ]; then
    echo "setup: no package list $list" >&2
    exit 2
  fi
  while read -r package _; do
    [ -n "$package" ] && [ "${package:0:1}" != "#" ] && packages+=("$package")
  done <"$list"
done

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
