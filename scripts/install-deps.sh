#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo need.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang lld libclang-rt-14-dev llvm
  valgrind bc
  octave liboctave-dev octave-parallel iproute2
  g++-mingw-w64-x86-64 wine64
  g++-aarch64-linux-gnu qemu-user
  mricron-data
  zip unzip python3-yaml
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
