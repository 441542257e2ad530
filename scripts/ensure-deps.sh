#!/usr/bin/env bash
# Makes sure the build's tools are present: installs them with apt-get when
# running as root, otherwise prints the one command to run.
# Usage: ensure-deps.sh [extra Debian packages...]
set -euo pipefail

need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v make >/dev/null 2>&1 || need+=(make)
[ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
[ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
[ -f /usr/include/blake2.h ] || need+=(libb2-dev)
[ -f /usr/include/nettle/eddsa.h ] || need+=(nettle-dev)
for pkg in "$@"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need+=("$pkg")
done
# Wanted, not needed: without musl the self-extractor falls back to a much
# larger static glibc link.
want=()
[ -f /usr/lib/x86_64-linux-musl/libc.a ] || [ -f /usr/lib/musl/lib/libc.a ] ||
  want+=(musl-tools musl-dev)
# Without help2man the build makes no man pages.
command -v help2man >/dev/null 2>&1 || want+=(help2man)

[ ${#need[@]} -eq 0 ] && [ ${#want[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${need[*]} ${want[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" "${want[@]}" >/dev/null
elif [ ${#need[@]} -gt 0 ]; then
  echo "missing build tools; run:" >&2
  echo "  sudo apt-get install -y ${need[*]} ${want[*]}" >&2
  exit 1
else
  echo "note: for the small self-extractor and the man pages run:" \
    "sudo apt-get install -y ${want[*]}" >&2
fi
