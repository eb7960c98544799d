#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Configuring the tests stops when one of their tools is absent, naming this
# script.
set -euo pipefail
pkgs=(cmake ninja-build g++ make binutils zlib1g-dev liblzma-dev googletest libgtest-dev
      binutils-m68k-linux-gnu gcc-m68k-linux-gnu binutils-z80 binutils-sh-elf sdcc sox flac
      clang-14 libclang-rt-14-dev)

# apt_get waits for the package manager's lock (shared with the VM test).
source "$(dirname "$0")/apt_get.sh"

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt_get update -qq
  apt_get install -y -qq "${missing[@]}" >/dev/null
fi
