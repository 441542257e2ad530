#!/bin/sh
# Gathers a ~10 MB sample from this machine (documentation, headers,
# programs), builds the bench program and prints the encoder's figures next
# to gzip's (and zopfli's and libdeflate-gzip's when installed).
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
sample="$work/sample"

# Fixed file order so that the sample is the same from run to run.
gather() {
  find "$1" -type f -size -2M 2>/dev/null | LC_ALL=C sort | while IFS= read -r f; do
    cat -- "$f" 2>/dev/null || true
  done | head -c "$2"
}
{
  gather /usr/share/doc 3500000
  gather /usr/include 3500000
  gather /usr/bin 3500000
} > "$sample"

cmake -S "$root/encoder/bench" -B "$work/build" -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build "$work/build" -j 6 > /dev/null
"$work/build/encoder_bench" "$sample" "${1:-0}"

size=$(wc -c < "$sample")
# Best of three runs, like the bench program (one for the slow ones).
run() {
  name=$1
  tries=$2
  shift 2
  best=
  i=0
  while [ "$i" -lt "$tries" ]; do
    start=$(date +%s.%N)
    out=$("$@" < "$sample" | wc -c)
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')
    best=$(awk -v t="$t" -v b="$best" 'BEGIN { print (b == "" || t < b) ? t : b }')
    i=$((i + 1))
  done
  awk -v n="$name" -v o="$out" -v s="$size" -v t="$best" \
    'BEGIN { printf "%-8s %12d %7.2f%% %9.1f\n", n, o, 100 * o / s, s / 1e6 / t }'
}
for l in 1 6 9; do run "gzip -$l" 3 gzip -c "-$l"; done
if command -v zopfli > /dev/null; then run zopfli 1 zopfli -c /dev/stdin; fi
if command -v libdeflate-gzip > /dev/null; then run "ldg -12" 1 libdeflate-gzip -c -12; fi
