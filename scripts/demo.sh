#!/usr/bin/env bash
# Packs examples/hello into a self-extracting archive with a banner, runs it
# into a temporary folder, and shows what came out and what "kx7 list" and
# "kx7 test" say about it.
# Usage: scripts/demo.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
kx7="$build/tools/kx7"
[ -x "$kx7" ] || { echo "demo: $kx7 not built (run make first)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/kx7-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -t 1 ]; then
  step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
else
  step() { printf '\n== %s\n' "$*"; }
fi

step "kx7 create -o hello.sfx --banner examples/banner.txt examples/hello"
cp -Rp "$root/examples/." "$work/examples"
(cd "$work" && "$kx7" create -o hello.sfx --banner examples/banner.txt examples/hello)

step "./hello.sfx out   (the archive extracts itself into out/)"
mkdir "$work/out"
(cd "$work" && ./hello.sfx out)

step "what was extracted"
(cd "$work/out" && find . -type f -printf '%10s  %TY-%Tm-%Td %TH:%TM  %p\n' | sort -k4)

cd "$work"
step "kx7 list hello.sfx"
"$kx7" list hello.sfx

step "kx7 test hello.sfx"
"$kx7" test hello.sfx

step "kx7 info hello.sfx"
"$kx7" info hello.sfx
