#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the tools use.
# Idempotent: does nothing when everything is present. Run as root on Debian 12.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang lld llvm binutils pkg-config
  libdwarf-dev libelf-dev dwarfdump elfutils
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  valgrind libclang-rt-14-dev
  g++-mingw-w64-x86-64
)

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
