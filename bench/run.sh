#!/usr/bin/env bash
# Speed and footprint of kx7 beside the usual archivers and compressors, on
# files gathered from this machine. Prints medians, minimum and maximum of
# several runs and our-to-peer ratios from the same run.
#
# Usage: bench/run.sh BUILD_DIR     (a Release build; `make bench` does both)
# Knobs (environment): RUNS (5), SLOW_RUNS (1, for zopfli and the slowest
# levels), TREE_MB (120, the file tree), BIG_MB (100, the one big file),
# ENC_MB (10, the encoder sample), LARGE_MB (974, the large file of the
# one-processor decoding; 0: none), KEEP=1 keeps the work folder.
set -uo pipefail
export LC_ALL=C

BUILD=${1:?usage: bench/run.sh BUILD_DIR}
BUILD=$(cd "$BUILD" && pwd)
RUNS=${RUNS:-5}
SLOW_RUNS=${SLOW_RUNS:-1}
TREE_MB=${TREE_MB:-120}
BIG_MB=${BIG_MB:-100}
ENC_MB=${ENC_MB:-10}
LARGE_MB=${LARGE_MB:-974}

KX7=$BUILD/tools/kx7
SFX=$BUILD/frontend/kx7sfx
SFX_GLIBC=$BUILD/frontend/kx7sfx_glibc
SFX_SIGNED=$BUILD/signature/kx7sfx_signed

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kx7-bench.XXXXXX")
cleanup() {
  if [ "${KEEP:-0}" = 1 ]; then
    echo "work folder kept: $WORK"
  else
    chmod -R u+rwX "$WORK" 2>/dev/null
    rm -rf "$WORK"
  fi
  [ -z "${SHM:-}" ] || rm -rf "$SHM"  # the extraction's tmpfs folder
}
trap cleanup EXIT

say() { printf '%s\n' "$*"; }
section() { printf '\n== %s\n' "$*"; }
have() { command -v "$1" >/dev/null 2>&1; }

# --- Peers -------------------------------------------------------------------

install_peers() {
  [ "$(id -u)" -eq 0 ] && have apt-get || return 0
  local want=() pkg
  have libdeflate-gunzip || want+=(libdeflate-tools)
  have zstd || want+=(zstd)
  have zip || want+=(zip)
  have unzip || want+=(unzip)
  have xz || want+=(xz-utils)
  have zopfli || want+=(zopfli)
  [ -x /usr/bin/time ] || want+=(time)
  if ! have 7z && ! have 7zz && ! have 7za; then want+=(p7zip-full); fi
  [ ${#want[@]} -eq 0 ] && return 0
  say "installing peers: ${want[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null 2>&1
  for pkg in "${want[@]}"; do
    apt-get install -y -qq "$pkg" >/dev/null 2>&1 ||
      { [ "$pkg" = p7zip-full ] && apt-get install -y -qq 7zip >/dev/null 2>&1; } ||
      say "  could not install $pkg (its figures show n/a)"
  done
}

# --- Timing ------------------------------------------------------------------

# Results of the last measure call.
MED="" MIN="" MAX=""
declare -A MEDIAN

# measure NAME RUNS PREP CMD: runs PREP (untimed) and CMD (timed) RUNS times
# in bash; sets MED/MIN/MAX in seconds and MEDIAN[NAME], or "n/a" when CMD
# fails.
measure() {
  local name=$1 runs=$2 prep=$3 cmd=$4 i t0 t1 times=()
  for ((i = 0; i < runs; i++)); do
    eval "$prep" || { MED=n/a; MIN=n/a; MAX=n/a; MEDIAN[$name]=n/a; return 1; }
    t0=$(date +%s%N)
    if ! (eval "$cmd") >/dev/null 2>"$WORK/err.txt" </dev/null; then
      say "  $name failed: $(head -c 300 "$WORK/err.txt" | tr '\n' ' ')" >&2
      MED=n/a; MIN=n/a; MAX=n/a; MEDIAN[$name]=n/a
      return 1
    fi
    t1=$(date +%s%N)
    times+=($((t1 - t0)))
  done
  read -r MED MIN MAX < <(printf '%s\n' "${times[@]}" | sort -n | awk '
    { t[NR] = $1 }
    END {
      m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
      printf "%.4f %.4f %.4f\n", m / 1e9, t[1] / 1e9, t[NR] / 1e9
    }')
  MEDIAN[$name]=$MED
}

# measure_cpu NAME RUNS PREP CMD [CHECK]: measure, and the processor time
# (user + system, of CMD and its children) of each run; sets CPU_MED and
# CPU[NAME] too. CHECK (untimed) runs after every run; when it fails,
# BAD[NAME] is set.
declare -A CPU BAD
measure_cpu() {
  local name=$1 runs=$2 prep=$3 cmd=$4 check=${5:-} i walls=() cpus=() line
  BAD[$name]=""
  for ((i = 0; i < runs; i++)); do
    eval "$prep" || { MED=n/a; MIN=n/a; MAX=n/a; MEDIAN[$name]=n/a; CPU[$name]=n/a; return 1; }
    if ! { TIMEFORMAT='%3R %3U %3S'; time (eval "$cmd" >/dev/null 2>"$WORK/err.txt" </dev/null); } \
        2>"$WORK/cpu.txt"; then
      say "  $name failed: $(head -c 300 "$WORK/err.txt" | tr '\n' ' ')" >&2
      MED=n/a; MIN=n/a; MAX=n/a; MEDIAN[$name]=n/a; CPU[$name]=n/a
      return 1
    fi
    read -r line < <(tail -n 1 "$WORK/cpu.txt")
    walls+=("$(awk -v l="$line" 'BEGIN { split(l, f, " "); print f[1] }')")
    cpus+=("$(awk -v l="$line" 'BEGIN { split(l, f, " "); print f[2] + f[3] }')")
    if [ -n "$check" ] && ! (eval "$check") >/dev/null 2>&1; then BAD[$name]=1; fi
  done
  read -r MED MIN MAX < <(printf '%s\n' "${walls[@]}" | sort -g | awk '
    { t[NR] = $1 }
    END { printf "%.4f %.4f %.4f\n", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2, t[1], t[NR] }')
  CPU_MED=$(printf '%s\n' "${cpus[@]}" | sort -g | awk '
    { t[NR] = $1 }
    END { printf "%.4f\n", (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }')
  MEDIAN[$name]=$MED
  CPU[$name]=$CPU_MED
}

# ratio A B: A / B with two decimals, n/a when either is missing.
ratio() {
  awk -v a="$1" -v b="$2" 'BEGIN {
    if (a == "n/a" || b == "n/a" || a == "" || b == "" || b + 0 == 0) print "n/a";
    else printf "%.2f\n", a / b }'
}
mbps() {  # bytes seconds
  awk -v n="$1" -v s="$2" 'BEGIN { if (s == "n/a" || s + 0 == 0) print "n/a"; else printf "%.1f\n", n / s / 1e6 }'
}
row_header() { printf '  %-30s %9s %9s %9s %9s %s\n' "command" "median s" "min s" "max s" "$1" "$2"; }
row() { printf '  %-30s %9s %9s %9s %9s %s\n' "$1" "$MED" "$MIN" "$MAX" "$2" "$3"; }
size_of() { stat -c %s "$1" 2>/dev/null || echo n/a; }

# The starter of the memory figures: bench/peak_rss.c, built static (musl
# when there, else the C compiler's libc), or GNU time when neither builds.
PEAK_RSS=""
build_peak_rss() {
  local src
  src=$(cd "$(dirname "$0")" && pwd)/peak_rss.c
  for cc in musl-gcc cc gcc; do
    have "$cc" || continue
    if "$cc" -static -Os -o "$WORK/peak_rss" "$src" 2>/dev/null; then
      PEAK_RSS=$WORK/peak_rss
      PEAK_HOW="bench/peak_rss.c built with $cc -static"
      return
    fi
  done
  PEAK_HOW="GNU time, whose own forked image adds about 0.4 MiB"
}

# peak_kib DIR ARGV...: peak resident memory in KiB of the program ARGV run
# in DIR, or n/a. It is started directly: a shell in between would count
# its own pages, which the kernel carries across exec.
peak_kib() {
  local dir=$1
  shift
  if [ -n "$PEAK_RSS" ]; then
    (cd "$dir" && "$PEAK_RSS" "$@" >/dev/null 2>"$WORK/rss.txt" </dev/null) &&
      tail -n 1 "$WORK/rss.txt" || echo n/a
  elif [ -x /usr/bin/time ]; then
    (cd "$dir" && /usr/bin/time -f '%M' -o "$WORK/rss.txt" "$@" >/dev/null 2>&1 </dev/null) &&
      tail -n 1 "$WORK/rss.txt" || echo n/a
  else
    echo n/a
  fi
}

# --- Corpus ------------------------------------------------------------------

# copy_budget SRC DEST MB [find-args...]: copies regular files of SRC (names
# of plain characters, paths below 100 bytes, files below 8 MB) until MB are
# copied, keeping their relative paths.
copy_budget() {
  local src=$1 dest=$2 mb=$3
  shift 3
  mkdir -p "$dest"
  (cd "$src" && find . "$@" -type f -readable -size -8M \
      -regextype posix-extended -regex '[A-Za-z0-9._+/-]{1,100}' -printf '%s %P\n' 2>/dev/null |
    sort -k2 | awk -v budget=$((mb << 20)) '{ if (sum + $1 <= budget) { sum += $1; print $2 } }' |
    tar -cf - --no-recursion -T - 2>/dev/null) | tar -xf - -C "$dest"
}

make_corpus() {
  local tree=$WORK/tree per=$((TREE_MB / 3))
  mkdir -p "$tree"
  copy_budget /usr/include "$tree/include" "$per"
  copy_budget /usr/share/doc "$tree/doc" "$per"
  copy_budget /usr/lib/x86_64-linux-gnu "$tree/lib" "$((TREE_MB - 2 * per))" -maxdepth 1 -name '*.so*'
  TREE_FILES=$(find "$tree" -type f | wc -l)
  TREE_BYTES=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')

  # One big file of mixed data: the tree as one stream, repeated if short.
  local big=$WORK/big.bin
  : >"$big"
  while [ "$(size_of "$big")" -lt $((BIG_MB << 20)) ]; do
    tar -cf - -C "$tree" . >>"$big"
  done
  truncate -s $((BIG_MB << 20)) "$big"

  # The encoder sample: equal slices from the start, the middle and the end
  # of the big file, so that it holds headers, text and machine code.
  local slice=$(((ENC_MB << 20) / 3)) total=$((BIG_MB << 20)) i
  : >"$WORK/sample.bin"
  for i in 0 1 2; do
    tail -c +$((i * (total - slice) / 2 + 1)) "$big" | head -c "$slice" >>"$WORK/sample.bin"
  done
}

# --- kx7 commands ------------------------------------------------------------

# kx7_create ARCHIVE LEVEL INPUTS...: a self-extracting archive of INPUTS
# (relative to the current folder) at LEVEL.
kx7_create() {
  local archive=$1 level=$2
  shift 2
  "$KX7" create -o "$archive" -l "$level" "$@"
}

# --- Main --------------------------------------------------------------------

install_peers
SEVENZ=""
for c in 7z 7zz 7za; do have "$c" && { SEVENZ=$c; break; }; done

say "kx7 benchmark  $(date -u '+%Y-%m-%d %H:%M UTC')  $(nproc) cores, $(uname -r)"
say "build: $BUILD"
say "commit: $(git -C "$(dirname "$0")" log -1 --format='%h %s' 2>/dev/null || echo unknown)"
if [ ! -x "$KX7" ]; then
  say "note: $KX7 not built; kx7 figures show n/a"
fi
say "runs per command: $RUNS (slow ones: $SLOW_RUNS); times are wall-clock seconds"

section "corpus"
make_corpus
say "  tree: $TREE_FILES files, $TREE_BYTES bytes (from /usr/include, /usr/share/doc, shared libraries)"
say "  big file: $(size_of "$WORK/big.bin") bytes; encoder sample: $(size_of "$WORK/sample.bin") bytes"

# --- Stub size ---------------------------------------------------------------
section "self-extractor stub size (bytes)"
STUB=$(size_of "$SFX")
printf '  %-30s %9s  (target <= 131072)\n' "kx7sfx" "$STUB"
printf '  %-30s %9s  (target <= 327680)\n' "kx7sfx_signed (signed archives)" \
  "$(size_of "$SFX_SIGNED")"
printf '  %-30s %9s\n' "kx7sfx_glibc (static glibc)" "$(size_of "$SFX_GLIBC")"
UNZIPSFX=$(command -v unzipsfx 2>/dev/null || true)
printf '  %-30s %9s\n' "unzipsfx" "$([ -n "$UNZIPSFX" ] && size_of "$UNZIPSFX" || echo n/a)"
SFX7=""
for f in /usr/lib/p7zip/7zCon.sfx /usr/lib/7zip/7zCon.sfx /usr/libexec/p7zip/7zCon.sfx; do
  [ -f "$f" ] && { SFX7=$f; break; }
done
printf '  %-30s %9s\n' "7zCon.sfx" "$([ -n "$SFX7" ] && size_of "$SFX7" || echo n/a)"

# --- Decoding ----------------------------------------------------------------
section "decoding: ${BIG_MB} MiB of mixed data to nowhere"
BIG=$WORK/big.bin
BIG_BYTES=$(size_of "$BIG")
(cd "$WORK" && kx7_create big.kx7 6 big.bin) >/dev/null 2>"$WORK/err.txt" ||
  say "  kx7 create failed: $(head -c 300 "$WORK/err.txt")"
gzip -6 -c "$BIG" >"$WORK/big.gz"
have zstd && zstd -q -3 -c "$BIG" >"$WORK/big.zst"
have xz && xz -T1 -6 -c "$BIG" >"$WORK/big.xz"
say "  compressed: kx7 $(size_of "$WORK/big.kx7")  gzip -6 $(size_of "$WORK/big.gz")" \
  "$(have zstd && echo " zstd -3 $(size_of "$WORK/big.zst")")$(have xz && echo " xz -6 $(size_of "$WORK/big.xz")")"
row_header "MB/s" "kx7 speed / this"
measure kx7_test "$RUNS" : "'$KX7' test '$WORK/big.kx7'"
row "kx7 test" "$(mbps "$BIG_BYTES" "$MED")" ""
for peer in libdeflate-gunzip gzip zstd xz; do
  case $peer in
    libdeflate-gunzip) cmd="libdeflate-gunzip -c '$WORK/big.gz' >/dev/null" ;;
    gzip) cmd="gzip -dc '$WORK/big.gz' >/dev/null" ;;
    zstd) cmd="zstd -dcq '$WORK/big.zst' >/dev/null" ;;
    xz) cmd="xz -dc '$WORK/big.xz' >/dev/null" ;;
  esac
  if have "$peer"; then
    measure "dec_$peer" "$RUNS" : "$cmd"
  else
    MED=n/a MIN=n/a MAX=n/a; MEDIAN[dec_$peer]=n/a
  fi
  row "$peer -d" "$(mbps "$BIG_BYTES" "$MED")" "$(ratio "$MED" "${MEDIAN[kx7_test]}")"
done
say "  (zstd and xz are other formats, shown for scale)"

# --- Extraction onto disk ----------------------------------------------------
section "extraction of the tree ($TREE_FILES files) into a fresh folder"
(cd "$WORK/tree" && kx7_create ../tree.sfx 6 .) >/dev/null 2>"$WORK/err.txt" ||
  say "  kx7 create failed: $(head -c 300 "$WORK/err.txt")"
chmod +x "$WORK/tree.sfx" 2>/dev/null
# The same archive behind the glibc build of the program, for comparison.
[ -f "$SFX_GLIBC" ] && (cd "$WORK/tree" &&
  "$KX7" create -o ../tree_glibc.sfx -l 6 --stub "$SFX_GLIBC" .) >/dev/null 2>&1
tar -cf "$WORK/tree.tar" -C "$WORK/tree" .
tar -czf "$WORK/tree.tgz" -C "$WORK/tree" .
have zip && (cd "$WORK/tree" && zip -qr -6 ../tree.zip .)
[ -n "$SEVENZ" ] && (cd "$WORK/tree" && $SEVENZ a -bd -y ../tree.7z . >/dev/null)
say "  archive bytes: kx7 $(size_of "$WORK/tree.sfx")  tar $(size_of "$WORK/tree.tar")" \
  " tar.gz $(size_of "$WORK/tree.tgz")  zip $(size_of "$WORK/tree.zip")  7z $(size_of "$WORK/tree.7z")"
FRESH="chmod -R u+rwX '$WORK/out' 2>/dev/null; rm -rf '$WORK/out' && mkdir '$WORK/out' && sync"
row_header "MB/s" "kx7 time / this"
measure sfx "$RUNS" "$FRESH" "cd '$WORK/out' && '$WORK/tree.sfx' . </dev/null"
SFX_OK=0
if [ "$MED" != n/a ] && diff -rq "$WORK/tree" "$WORK/out" >/dev/null 2>&1; then SFX_OK=1; fi
row "kx7 self-extractor" "$(mbps "$TREE_BYTES" "$MED")" \
  "$([ "$SFX_OK" = 1 ] || [ "$MED" = n/a ] || echo '(output differs from the tree!)')"
extract_peer() {  # name available command
  if [ "$2" = 1 ]; then
    measure "x_$1" "$RUNS" "$FRESH" "$3"
  else
    MED=n/a MIN=n/a MAX=n/a; MEDIAN[x_$1]=n/a
  fi
  row "$1" "$(mbps "$TREE_BYTES" "$MED")" "$(ratio "${MEDIAN[sfx]}" "$MED")"
}
# The same tree signed: its program reads the whole stream and checks its
# digest and signature before it writes anything. "this / kx7" is the
# signed extraction's time over the unsigned one's; kx7 verify is that
# check alone.
if "$KX7" keygen -o "$WORK/bench_key" >/dev/null 2>&1 &&
  (cd "$WORK/tree" && "$KX7" create -o ../tree_signed.sfx --sign "$WORK/bench_key.key" .) \
    >/dev/null 2>&1; then
  measure sfx_signed "$RUNS" "$FRESH" "cd '$WORK/out' && '$WORK/tree_signed.sfx' . </dev/null"
  row "kx7 signed archive" "$(mbps "$TREE_BYTES" "$MED")" \
    "$(ratio "$MED" "${MEDIAN[sfx]}") (this / kx7)"
  measure verify "$RUNS" : "'$KX7' verify --key '$WORK/bench_key.pub' '$WORK/tree_signed.sfx'"
  row "kx7 verify (the check alone)" "$(mbps "$TREE_BYTES" "$MED")" \
    "$(ratio "$MED" "${MEDIAN[sfx]}") (this / kx7)"
fi
if [ -f "$WORK/tree_glibc.sfx" ]; then
  measure sfx_glibc "$RUNS" "$FRESH" "cd '$WORK/out' && '$WORK/tree_glibc.sfx' . </dev/null"
  row "kx7 (kx7sfx_glibc image)" "$(mbps "$TREE_BYTES" "$MED")" "$(ratio "${MEDIAN[sfx]}" "$MED")"
fi
extract_peer "tar -xf" 1 "tar -xf '$WORK/tree.tar' -C '$WORK/out'"
extract_peer "tar -xzf" 1 "tar -xzf '$WORK/tree.tgz' -C '$WORK/out'"
extract_peer "unzip -q" "$(have unzip && [ -f "$WORK/tree.zip" ] && echo 1)" \
  "unzip -q '$WORK/tree.zip' -d '$WORK/out'"
extract_peer "7z x" "$([ -n "$SEVENZ" ] && [ -f "$WORK/tree.7z" ] && echo 1)" \
  "$SEVENZ x -bd -y -o'$WORK/out' '$WORK/tree.7z'"

# --- One processor, each corpus; extraction's floor ---------------------------
# One processor for the runs that ask for it: the first of this shell's.
PIN=""
if have taskset; then
  ONE_CPU=$(taskset -pc $$ 2>/dev/null | sed 's/.*: //; s/[,-].*//')
  [ -n "$ONE_CPU" ] && PIN="taskset -c $ONE_CPU"
fi

# Small is the encoder sample, mixed the big file, tree the tree (its
# self-extracting archive beside a gzip -6 tar), large the big file repeated
# to LARGE_MB million bytes (0 leaves it out).
section "decoding on one processor, each corpus${PIN:+ ($PIN)}"
(cd "$WORK" && kx7_create small.kx7 6 sample.bin) >/dev/null 2>&1
gzip -6 -c "$WORK/sample.bin" >"$WORK/small.gz"
CORPORA="small mixed tree"
if [ "$LARGE_MB" -gt 0 ]; then
  : >"$WORK/large.bin"
  while [ "$(size_of "$WORK/large.bin")" -lt $((LARGE_MB * 1000000)) ]; do
    cat "$BIG" >>"$WORK/large.bin"
  done
  truncate -s $((LARGE_MB * 1000000)) "$WORK/large.bin"
  (cd "$WORK" && kx7_create large.kx7 6 large.bin) >/dev/null 2>&1
  gzip -6 -c "$WORK/large.bin" >"$WORK/large.gz"
  rm -f "$WORK/large.bin"
  CORPORA="$CORPORA large"
fi
corpus_files() {  # corpus -> "archive gzip-file decoded-bytes"
  case $1 in
    small) echo "$WORK/small.kx7 $WORK/small.gz $(size_of "$WORK/sample.bin")" ;;
    mixed) echo "$WORK/big.kx7 $WORK/big.gz $BIG_BYTES" ;;
    tree) echo "$WORK/tree.sfx $WORK/tree.tgz $(size_of "$WORK/tree.tar")" ;;
    large) echo "$WORK/large.kx7 $WORK/large.gz $((LARGE_MB * 1000000))" ;;
  esac
}
row_header "MB/s" "libdeflate time / kx7's"
for c in $CORPORA; do
  read -r archive gz bytes < <(corpus_files "$c")
  measure "one_kx7_$c" "$RUNS" : "$PIN '$KX7' test '$archive'"
  row "kx7 test, $c" "$(mbps "$bytes" "$MED")" ""
  if have libdeflate-gunzip; then
    measure "one_ldg_$c" "$RUNS" : "$PIN libdeflate-gunzip -c '$gz' >/dev/null"
  else
    MED=n/a MIN=n/a MAX=n/a; MEDIAN[one_ldg_$c]=n/a
  fi
  row "libdeflate-gunzip -c, $c" "$(mbps "$bytes" "$MED")" \
    "$(ratio "${MEDIAN[one_ldg_$c]}" "${MEDIAN[one_kx7_$c]}")"
done
# The share of the record's BLAKE2b checks (every member's data and the
# compressed stream): the mixed corpus again without the record.
(cd "$WORK" && kx7_create big-plain.kx7 6 --plain "$(basename "$BIG")") >/dev/null 2>&1
measure one_kx7_plain "$RUNS" : "$PIN '$KX7' test '$WORK/big-plain.kx7'"
row "kx7 test, mixed, --plain" "$(mbps "$BIG_BYTES" "$MED")" \
  "$(ratio "${MEDIAN[one_ldg_mixed]}" "${MEDIAN[one_kx7_plain]}")"
rm -f "$WORK/big-plain.kx7"

# The extraction beside tar -xf of the plain tar, onto disk and onto tmpfs,
# with every processor and with one; wall-clock and processor seconds, and
# every run's output compared with the tree.
SHM=""
if [ -d /dev/shm ] && [ -w /dev/shm ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ]; then
  SHM=$(mktemp -d /dev/shm/kx7-bench.XXXXXX)
fi
section "extraction of the tree: disk${SHM:+ and tmpfs}, every processor and one"
printf '  %-44s %9s %9s %9s %9s %s\n' "command" "median s" "min s" "max s" "cpu s" "kx7 time / tar's"
xrow() {  # label ours-key theirs-key
  local diff=""
  [ -n "${BAD[$2]:-}" ] && diff=" (output differs from the tree!)"
  printf '  %-44s %9s %9s %9s %9s %s%s\n' "$1" "$MED" "$MIN" "$MAX" "$CPU_MED" \
    "$([ -n "${3:-}" ] && ratio "${MEDIAN[$2]}" "${MEDIAN[$3]}")" "$diff"
}
for place in disk tmpfs; do
  if [ "$place" = disk ]; then out=$WORK/out; else [ -n "$SHM" ] || continue; out=$SHM/out; fi
  fresh="chmod -R u+rwX '$out' 2>/dev/null; rm -rf '$out' && mkdir '$out' && sync"
  same="diff -rq '$WORK/tree' '$out'"
  for cpus in all one; do
    pin=""
    if [ "$cpus" = one ]; then [ -n "$PIN" ] || continue; pin=$PIN; fi
    how=$([ "$cpus" = one ] && echo "one processor" || echo "every processor")
    measure_cpu "xt_${place}_$cpus" "$RUNS" "$fresh" "$pin tar -xf '$WORK/tree.tar' -C '$out'" "$same"
    xrow "tar -xf, $place, $how" "xt_${place}_$cpus"
    measure_cpu "xk_${place}_$cpus" "$RUNS" "$fresh" "cd '$out' && $pin '$WORK/tree.sfx' ." "$same"
    xrow "kx7 self-extractor, $place, $how" "xk_${place}_$cpus" "xt_${place}_$cpus"
  done
done
# --- Decoding in parts -------------------------------------------------------
# Archives of 4 MiB of output or more carry a block index; with 4 or more
# processors kx7 test and the self-extractor decode them in parts on several
# threads. Four processors here: the first four of this shell's. The
# extraction "in one piece" is the same archive on three of them, where the
# decoding is done as before the index (one decoding thread beside the
# file writing).
cpu_list() {  # the first N processors of this shell's affinity list
  taskset -pc $$ 2>/dev/null | sed 's/.*: //' | tr ',' '\n' | awk -F- -v n="$1" '
    { to = ($2 == "") ? $1 : $2; for (c = $1; c <= to && k < n; c++) { out = out (k ? "," : "") c; k++ } }
    END { if (k == n) print out }'
}
FOUR=$(have taskset && cpu_list 4)
THREE=$(have taskset && cpu_list 3)
if [ -n "$FOUR" ] && [ -n "$THREE" ]; then
  section "decoding in parts: 4 processors (taskset -c $FOUR)"
  row_header "MB/s" "libdeflate time / kx7's"
  for c in $CORPORA; do
    [ "$c" = large ] || [ "$c" = tree ] || continue
    read -r archive gz bytes < <(corpus_files "$c")
    measure "four_kx7_$c" "$RUNS" : "taskset -c $FOUR '$KX7' test '$archive'"
    row "kx7 test, $c" "$(mbps "$bytes" "$MED")" ""
    if have libdeflate-gunzip; then
      measure "four_ldg_$c" "$RUNS" : "taskset -c $FOUR libdeflate-gunzip -c '$gz' >/dev/null"
    else
      MED=n/a MIN=n/a MAX=n/a; MEDIAN[four_ldg_$c]=n/a
    fi
    row "libdeflate-gunzip -c, $c" "$(mbps "$bytes" "$MED")" \
      "$(ratio "${MEDIAN[four_ldg_$c]}" "${MEDIAN[four_kx7_$c]}")"
  done
  M_FOUR=$(peak_kib "$WORK" taskset -c "$FOUR" "$KX7" test big.kx7)
  say "  peak memory of kx7 test (big file), 4 processors: $M_FOUR KiB" \
    "(budget: about 10.3 MiB per decoding thread, 4 threads, and 4 MiB per member hasher, 2)"
  if [ -n "$SHM" ]; then
    SINGLE_MB=${SINGLE_MB:-500}
    : >"$WORK/single.bin"
    while [ "$(size_of "$WORK/single.bin")" -lt $((SINGLE_MB * 1000000)) ]; do
      cat "$BIG" >>"$WORK/single.bin"
    done
    truncate -s $((SINGLE_MB * 1000000)) "$WORK/single.bin"
    (cd "$WORK" && kx7_create single.sfx 6 single.bin) >/dev/null 2>&1
    chmod +x "$WORK/single.sfx" 2>/dev/null
    out=$SHM/out
    fresh="rm -rf '$out' && mkdir '$out'"
    same="cmp -s '$WORK/single.bin' '$out/single.bin'"
    say "  the self-extractor of one $SINGLE_MB MB member onto tmpfs"
    printf '  %-36s %9s %9s %9s %9s %s\n' "command" "median s" "min s" "max s" "cpu s" \
      "one piece / in parts"
    measure_cpu xs_parts "$RUNS" "$fresh" "cd '$out' && taskset -c $FOUR '$WORK/single.sfx' ." "$same"
    xrow "self-extractor, 4 processors" xs_parts
    # kx7 extract runs the self-extractor's flow in the tool's build.
    measure_cpu xs_tool "$RUNS" "$fresh" \
      "cd '$out' && taskset -c $FOUR '$KX7' extract '$WORK/single.sfx' --target ." "$same"
    xrow "kx7 extract, 4 processors" xs_tool
    measure_cpu xs_piece "$RUNS" "$fresh" "cd '$out' && taskset -c $THREE '$WORK/single.sfx' ." "$same"
    printf '  %-36s %9s %9s %9s %9s %s%s\n' "self-extractor, 3 (one piece)" "$MED" "$MIN" "$MAX" \
      "$CPU_MED" "$(ratio "${MEDIAN[xs_piece]}" "${MEDIAN[xs_parts]}")" \
      "$([ -n "${BAD[xs_piece]:-}${BAD[xs_parts]:-}" ] && echo ' (output differs!)')"
    if [ -n "$PIN" ]; then
      measure_cpu xs_one "$RUNS" "$fresh" "cd '$out' && $PIN '$WORK/single.sfx' ." "$same"
      printf '  %-36s %9s %9s %9s %9s %s%s\n' "self-extractor, one processor" "$MED" "$MIN" "$MAX" \
        "$CPU_MED" "$(ratio "${MEDIAN[xs_one]}" "${MEDIAN[xs_parts]}")" \
        "$([ -n "${BAD[xs_one]:-}" ] && echo ' (output differs!)')"
    fi
    rm -f "$WORK/single.bin"
  fi
fi
[ -n "$SHM" ] && rm -rf "$SHM"

# --- Memory ------------------------------------------------------------------
build_peak_rss
section "peak resident memory (KiB; $PEAK_HOW)"
mem_row() { printf '  %-30s %9s  %s\n' "$1" "$2" "${3:-}"; }
eval "$FRESH"
# One processor: one decoding thread, the figure the 2 MiB target is for;
# with every processor the extraction decodes in parts, within a budget per
# decoding thread (section "decoding in parts").
M_SFX=n/a
[ -n "$PIN" ] && M_SFX=$(peak_kib "$WORK/out" $PIN "$WORK/tree.sfx" .)
mem_row "kx7 self-extractor, one processor" "$M_SFX" "(target < 2048, and below unzip)"
eval "$FRESH"
mem_row "kx7 self-extractor, every processor" "$(peak_kib "$WORK/out" "$WORK/tree.sfx" .)"
eval "$FRESH"
M_UNZIP=n/a
have unzip && [ -f "$WORK/tree.zip" ] && M_UNZIP=$(peak_kib "$WORK" unzip -q tree.zip -d out)
mem_row "unzip -q" "$M_UNZIP"
eval "$FRESH"
mem_row "tar -xf" "$(peak_kib "$WORK" tar -xf tree.tar -C out)"
eval "$FRESH"
mem_row "tar -xzf" "$(peak_kib "$WORK" tar -xzf tree.tgz -C out)"
eval "$FRESH"
M7=n/a
[ -n "$SEVENZ" ] && [ -f "$WORK/tree.7z" ] && M7=$(peak_kib "$WORK" "$SEVENZ" x -bd -y -oout tree.7z)
mem_row "7z x" "$M7"
mem_row "kx7 test (big file)" "$(peak_kib "$WORK" "$KX7" test big.kx7)"
M_LDG=n/a
have libdeflate-gunzip && M_LDG=$(peak_kib "$WORK" libdeflate-gunzip -c big.gz)
mem_row "libdeflate-gunzip -c (big file)" "$M_LDG"
mem_row "gzip -dc (big file)" "$(peak_kib "$WORK" gzip -dc big.gz)"

# --- Encoder -----------------------------------------------------------------
# The ladder: every level on every corpus, and the peers beside it, all on
# one processor (ENC_CPU; the last of ours, away from processor 0 where the
# host's own work tends to run) so that times compare work, not threads.
# small is the sample, mixed the big file, tree the tree as one tar stream;
# ENC_CORPORA narrows the list.
ENC_PIN=${ENC_CPU:-$(taskset -pc $$ 2>/dev/null | awk -F': ' '{ print $2 }' | tr ',' '\n' | tail -n 1 | sed 's/.*-//')}
ONE=""
have taskset && [ -n "$ENC_PIN" ] && ONE="taskset -c $ENC_PIN"
tar -cf "$WORK/tree.tar" -C "$WORK/tree" . 2>/dev/null
declare -A CORPUS=([small]=$WORK/sample.bin [mixed]=$WORK/big.bin [tree]=$WORK/tree.tar)
ENC_CORPORA=${ENC_CORPORA:-small mixed tree}
declare -A ENC_BYTES
section "compression ladder (${ONE:-no taskset: all processors}; kx7 bytes are the archive less the stub's $STUB)"
printf '  %-8s %-22s %9s %9s %9s %9s %10s %7s\n' corpus command "median s" "min s" "max s" "MB/s" bytes ratio
# enc_row CORPUS LABEL BYTES
enc_row() {
  local n
  n=$(size_of "${CORPUS[$1]}")
  printf '  %-8s %-22s %9s %9s %9s %9s %10s %7s\n' "$1" "$2" "$MED" "$MIN" "$MAX" \
    "$(mbps "$n" "$MED")" "$3" "$(ratio "$3" "$n")"
}
# kx7_level CORPUS LEVEL RUNS PREFIX: one level's archive of a corpus; the
# archive is kept as $WORK/enc_CORPUS_LEVEL.kx7.
kx7_level() {
  local c=$1 l=$2 runs=$3 prefix=$4 out=$WORK/enc_$1_$2.kx7 bytes=n/a
  local dir base
  dir=$(dirname "${CORPUS[$c]}") base=$(basename "${CORPUS[$c]}")
  if measure "enc_${c}_kx7_$l" "$runs" "rm -f '$out'" \
    "cd '$dir' && $prefix '$KX7' create -o '$out' -l $l '$base'"; then
    bytes=$(($(size_of "$out") - STUB))
  fi
  ENC_BYTES[${c}_kx7_$l]=$bytes
}
# enc_peer CORPUS KEY LABEL RUNS COMMAND...: a peer writing to stdout.
enc_peer() {
  local c=$1 key=$2 label=$3 runs=$4 bytes=n/a
  shift 4
  if measure "enc_${c}_$key" "$runs" : "$ONE $* '${CORPUS[$c]}' >'$WORK/s.out'"; then
    bytes=$(size_of "$WORK/s.out")
  fi
  ENC_BYTES[${c}_$key]=$bytes
  enc_row "$c" "$label" "$bytes"
}
for c in $ENC_CORPORA; do
  # On the big corpora the quick commands take ENC_BIG_RUNS (3) runs, gzip
  # and the slow ones SLOW_RUNS: level 9 alone is about a minute there.
  fast=$RUNS gz=$RUNS
  [ "$c" != small ] && fast=${ENC_BIG_RUNS:-3} gz=$SLOW_RUNS
  cat "${CORPUS[$c]}" >/dev/null  # into the page cache before the first figure
  for level in 1 2 3 4 5 6 7 8 9; do
    runs=$fast
    [ "$level" -ge 8 ] && runs=$SLOW_RUNS
    kx7_level "$c" "$level" "$runs" "$ONE"
    enc_row "$c" "kx7 create -$level" "${ENC_BYTES[${c}_kx7_$level]}"
  done
  for l in 1 6 9; do enc_peer "$c" "gzip_$l" "gzip -$l" "$gz" gzip "-$l" -c; done
  if have libdeflate-gzip; then
    for l in 1 6 9; do enc_peer "$c" "ldg_$l" "libdeflate-gzip -$l" "$fast" libdeflate-gzip "-$l" -c; done
    enc_peer "$c" ldg_12 "libdeflate-gzip -12" "$SLOW_RUNS" libdeflate-gzip -12 -c
  fi
  if have zopfli && [ "$c" = small ]; then
    enc_peer "$c" zopfli "zopfli (15 iterations)" "$SLOW_RUNS" zopfli -c
  fi
done
# The old keys of the small corpus, for the checks below.
for l in 1 2 3 4 5 6 7 8 9; do
  ENC_BYTES[kx7_$l]=${ENC_BYTES[small_kx7_$l]:-n/a}
  MEDIAN[enc_kx7_$l]=${MEDIAN[enc_small_kx7_$l]:-n/a}
done
for k in gzip_1 gzip_6 gzip_9 ldg_1 ldg_6 ldg_9 ldg_12 zopfli; do
  ENC_BYTES[$k]=${ENC_BYTES[small_$k]:-n/a}
  MEDIAN[enc_$k]=${MEDIAN[enc_small_$k]:-n/a}
done

# Level 9 with every processor we may use: its time, its peak memory (the
# largest corpus) and whether its bytes are those of the one-processor run.
section "level 9 with all $(nproc) processors (KiB of peak memory; $PEAK_HOW)"
declare -A L9_SAME
L9_MEM=n/a
for c in $ENC_CORPORA; do
  out=$WORK/enc_${c}_9_all.kx7
  dir=$(dirname "${CORPUS[$c]}") base=$(basename "${CORPUS[$c]}")
  measure "enc_${c}_kx7_9_all" "$SLOW_RUNS" "rm -f '$out'" \
    "cd '$dir' && '$KX7' create -o '$out' -l 9 '$base'"
  L9_SAME[$c]=n/a
  if [ -f "$out" ] && [ -f "$WORK/enc_${c}_9.kx7" ]; then
    cmp -s "$out" "$WORK/enc_${c}_9.kx7" && L9_SAME[$c]=1 || L9_SAME[$c]=0
  fi
  rm -f "$out"
  kib=$(peak_kib "$dir" "$KX7" create -o "$out" -l 9 "$base")
  if [ "$kib" != n/a ] && { [ "$L9_MEM" = n/a ] || [ "$kib" -gt "$L9_MEM" ]; }; then L9_MEM=$kib; fi
  printf '  %-8s %-22s %9s s  %9s KiB  %s\n' "$c" "kx7 create -9" "$MED" "$kib" \
    "$([ "${L9_SAME[$c]}" = 1 ] && echo "same bytes as on one processor" || echo "bytes DIFFER from one processor")"
done

# A long run: 50 MB of `yes`, where level 9 once lost to level 6.
yes | head -c 50000000 >"$WORK/yes.bin"
CORPUS[yes]=$WORK/yes.bin
for l in 6 9; do
  kx7_level yes "$l" 1 ""
  enc_row yes "kx7 create -$l" "${ENC_BYTES[yes_kx7_$l]}"
done

# --- In-process figures ------------------------------------------------------
for b in "$BUILD"/bench/kx7_*_bench; do
  [ -x "$b" ] || continue
  section "in-process: $(basename "$b")"
  "$b" --benchmark_min_time=0.2 2>/dev/null | sed 's/^/  /'
done

# --- Targets -----------------------------------------------------------------
section "targets"
# check LABEL VALUE OP LIMIT
check() {
  local verdict
  verdict=$(awk -v v="$2" -v l="$4" -v op="$3" 'BEGIN {
    if (v == "n/a" || l == "n/a" || v == "" || l == "") { print "n/a"; exit }
    ok = (op == "<=") ? v <= l : (op == ">=") ? v >= l : (op == "<") ? v < l : (op == "==") ? v == l : v > l
    print ok ? "met" : "NOT met" }')
  printf '  %-66s %-8s (%s %s %s)\n' "$1" "$verdict" "$2" "$3" "$4"
}
kt=${MEDIAN[kx7_test]}
check "decoding at least as fast as libdeflate-gunzip (time)" "$kt" "<=" "${MEDIAN[dec_libdeflate-gunzip]}"
check "decoding at least 2x as fast as gzip -d (time x2)" \
  "$(awk -v a="$kt" 'BEGIN { if (a == "n/a") print "n/a"; else print a * 2 }')" "<=" "${MEDIAN[dec_gzip]}"
check "extraction time / tar -xf" "$(ratio "${MEDIAN[sfx]}" "${MEDIAN[x_tar -xf]}")" "<=" 1.2
check "extraction faster than tar -xzf" "${MEDIAN[sfx]}" "<" "${MEDIAN[x_tar -xzf]}"
check "extraction faster than unzip -q" "${MEDIAN[sfx]}" "<" "${MEDIAN[x_unzip -q]}"
check "extraction faster than 7z x" "${MEDIAN[sfx]}" "<" "${MEDIAN[x_7z x]}"
check "extraction peak memory below 2 MiB, one processor (KiB)" "$M_SFX" "<" 2048
check "extraction peak memory below unzip's (KiB)" "$M_SFX" "<" "$M_UNZIP"
check "stub size (bytes)" "$STUB" "<=" 131072
check "level 9 smaller than zopfli (bytes)" "${ENC_BYTES[kx7_9]}" "<" "${ENC_BYTES[zopfli]}"
check "level 9 smaller than libdeflate-gzip -12 (bytes)" "${ENC_BYTES[kx7_9]}" "<" "${ENC_BYTES[ldg_12]}"
check "level 6 smaller than gzip -9 (bytes)" "${ENC_BYTES[kx7_6]}" "<" "${ENC_BYTES[gzip_9]}"
check "level 6 at least as fast as gzip -6 (time)" "${MEDIAN[enc_kx7_6]}" "<=" "${MEDIAN[enc_gzip_6]}"
check "level 1 at least as fast as gzip -1 (time)" "${MEDIAN[enc_kx7_1]}" "<=" "${MEDIAN[enc_gzip_1]}"
# The encoder's ladder and its two named levels, per corpus.
# ladder_ok KIND CORPUS: "met" when the sizes fall (KIND bytes) or the times
# rise (KIND time) strictly from level 1 to 9; the figures follow.
ladder() {
  local kind=$1 c=$2 l v list=""
  for l in 1 2 3 4 5 6 7 8 9; do
    if [ "$kind" = bytes ]; then v=${ENC_BYTES[${c}_kx7_$l]:-n/a}; else v=${MEDIAN[enc_${c}_kx7_$l]:-n/a}; fi
    list="$list $v"
  done
  echo "$list" | awk -v kind="$kind" '{
    ok = "met"
    for (i = 1; i <= NF; i++) if ($i == "n/a") ok = "n/a"
    if (ok == "met") for (i = 2; i <= NF; i++)
      if ((kind == "bytes" && $i + 0 >= $(i - 1) + 0) || (kind == "time" && $i + 0 <= $(i - 1) + 0)) ok = "NOT met"
    printf "%s|%s\n", ok, substr($0, 2) }'
}
scaled() { awk -v a="$1" -v f="$2" 'BEGIN { if (a == "n/a" || a == "") print "n/a"; else printf "%.0f\n", a * f }'; }
for c in $ENC_CORPORA; do
  for kind in bytes time; do
    IFS='|' read -r verdict figures < <(ladder "$kind" "$c")
    printf '  %-58s %-8s (%s)\n' "$c: ladder, $([ "$kind" = bytes ] && echo "size falls" || echo "time rises") from -1 to -9" \
      "$verdict" "$figures"
  done
  check "$c: level 6 time at most libdeflate-gzip -6's (one core)" \
    "${MEDIAN[enc_${c}_kx7_6]}" "<=" "${MEDIAN[enc_${c}_ldg_6]:-n/a}"
  check "$c: level 6 bytes at most 0.98x gzip -9's" \
    "${ENC_BYTES[${c}_kx7_6]}" "<=" "$(scaled "${ENC_BYTES[${c}_gzip_9]:-n/a}" 0.98)"
  check "$c: level 9 bytes at most 0.95x libdeflate-gzip -12's" \
    "${ENC_BYTES[${c}_kx7_9]}" "<=" "$(scaled "${ENC_BYTES[${c}_ldg_12]:-n/a}" 0.95)"
  check "$c: level 9 bytes at most level 6's" "${ENC_BYTES[${c}_kx7_9]}" "<=" "${ENC_BYTES[${c}_kx7_6]}"
  check "$c: level 9 bytes the same on one and all processors" "${L9_SAME[$c]}" "==" 1
done
check "yes: level 9 bytes at most level 6's" "${ENC_BYTES[yes_kx7_9]}" "<=" "${ENC_BYTES[yes_kx7_6]}"
check "level 9 peak memory, all processors (KiB)" "$L9_MEM" "<=" 65536
for c in $CORPORA; do
  check "one processor: kx7 test at least 1.2x libdeflate-gunzip, $c" \
    "$(ratio "${MEDIAN[one_ldg_$c]}" "${MEDIAN[one_kx7_$c]}")" ">=" 1.2
done
if [ "$(nproc)" -ge 2 ]; then
  check "extraction on disk at most tar -xf's time" \
    "$(ratio "${MEDIAN[xk_disk_all]}" "${MEDIAN[xt_disk_all]}")" "<=" 1.0
  [ -n "$SHM" ] && check "extraction on tmpfs at most tar -xf's time" \
    "$(ratio "${MEDIAN[xk_tmpfs_all]}" "${MEDIAN[xt_tmpfs_all]}")" "<=" 1.0
fi
if [ -n "$PIN" ]; then
  check "extraction on disk, one processor, at most 1.2x tar -xf's time" \
    "$(ratio "${MEDIAN[xk_disk_one]}" "${MEDIAN[xt_disk_one]}")" "<=" 1.2
  [ -n "$SHM" ] && check "extraction on tmpfs, one processor, at most 1.2x tar -xf's time" \
    "$(ratio "${MEDIAN[xk_tmpfs_one]}" "${MEDIAN[xt_tmpfs_one]}")" "<=" 1.2
  check "extraction's processor time at most 1.15x one processor's" \
    "$(ratio "${CPU[xk_disk_all]}" "${CPU[xk_disk_one]}")" "<=" 1.15
fi
if [ -n "$FOUR" ] && [ -n "$THREE" ]; then
  for c in $CORPORA; do
    [ "$c" = large ] || [ "$c" = tree ] || continue
    check "4 processors: kx7 test at least 3x libdeflate-gunzip, $c" \
      "$(ratio "${MEDIAN[four_ldg_$c]}" "${MEDIAN[four_kx7_$c]}")" ">=" 3
  done
  [ -n "$SHM" ] && check "4 processors: one 500 MB member onto tmpfs 2.5x faster than in one piece" \
    "$(ratio "${MEDIAN[xs_piece]}" "${MEDIAN[xs_parts]}")" ">=" 2.5
  [ -n "$SHM" ] && [ -n "$PIN" ] && check "the same against the self-extractor on one processor" \
    "$(ratio "${MEDIAN[xs_one]}" "${MEDIAN[xs_parts]}")" ">=" 2.5
  [ -n "$SHM" ] && check "the same through kx7 extract (the parts decoder)" \
    "$(ratio "${MEDIAN[xs_piece]}" "${MEDIAN[xs_tool]}")" ">=" 2.5
fi
bad=0
for k in "${!BAD[@]}"; do [ -n "${BAD[$k]}" ] && bad=1; done
check "every extraction above the same as the tree (1: yes)" "$((1 - bad))" ">=" 1
