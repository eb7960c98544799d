#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when missing.
# Configuring the tests stops when one of their tools is absent, naming this
# script.
set -euo pipefail
pkgs=(cmake ninja-build g++ make binutils zlib1g-dev liblzma-dev googletest libgtest-dev
      binutils-m68k-linux-gnu gcc-m68k-linux-gnu binutils-z80 binutils-sh-elf sdcc sox flac
      clang-14 libclang-rt-14-dev)

# A freshly booted machine often runs its own package updates for a while and
# holds the package manager's lock meanwhile: wait for it, up to about ten
# minutes, instead of failing at once. Any other failure ends the script.
apt_get() {
  local tries=0 err
  err=$(mktemp)
  while ! apt-get -o DPkg::Lock::Timeout=60 "$@" 2>"$err"; do
    if ! grep -qiE "could not get lock|unable to lock|is another process using it" "$err"; then
      cat "$err" >&2
      rm -f "$err"
      return 1
    fi
    tries=$((tries + 1))
    if [ "$tries" -ge 10 ]; then
      cat "$err" >&2
      echo "the package manager stayed locked; try again when it is free" >&2
      rm -f "$err"
      return 1
    fi
    echo "waiting for the package manager's lock ($tries)..." >&2
    sleep 5
  done
  rm -f "$err"
}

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
