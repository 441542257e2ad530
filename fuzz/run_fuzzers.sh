#!/usr/bin/env bash
# Runs every libFuzzer target of a KX7_FUZZ build for a bounded time, all in
# parallel, starting from the stored corpora (which stay untouched: new
# inputs go to a scratch directory). Prints executions and CPU seconds per
# target and fails when any target reports a finding.
# Usage: fuzz/run_fuzzers.sh BUILD_DIR [SECONDS]
set -euo pipefail
build=$1
seconds=${2:-45}
root="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mapfile -t targets < "$build/fuzz/targets.txt"
for name in "${targets[@]}"; do
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "fuzz target $name not built in $build (configure with -DKX7_FUZZ=ON)" >&2
    exit 1
  fi
done

# Leak checking is off: the program's ending (FatalError) leaves by a jump
# and never returns its working memory, by design.
for name in "${targets[@]}"; do
  mkdir -p "$work/$name/new" "$work/$name/artifacts"
  extra=()
  # The encoder's slowest levels make long inputs costly; short ones reach
  # the same block and match forms far more often.
  [ "$name" = roundtrip ] && extra=(-max_len=4096)
  # A record is a few hundred bytes a member; long inputs only repeat entries.
  [ "$name" = record ] && extra=(-max_len=16384)
  # The tool prints a listing and messages for every input.
  [ "$name" = tool ] && extra=(-close_fd_mask=3)
  # The extraction's progress lines for every input.
  [ "$name" = confined ] && extra=(-close_fd_mask=1)
  (
    status=0
    "$build/fuzz/fuzz_$name" "$work/$name/new" "$root/fuzz/corpus/$name" \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -detect_leaks=0 \
      -print_final_stats=1 -artifact_prefix="$work/$name/artifacts/" "${extra[@]}" \
      >"$work/$name/log" 2>&1 || status=$?
    times >"$work/$name/times"
    echo "$status" >"$work/$name/status"
  ) &
done
wait

failed=0
printf '%-15s %12s %10s %s\n' target executions cpu_s result
for name in "${targets[@]}"; do
  status=$(cat "$work/$name/status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$name/log" | tail -1)
  # Second line of `times`: the children's user and system time.
  cpu=$(sed -n 2p "$work/$name/times" | awk '{
    split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.1f", u[1]*60+u[2]+s[1]*60+s[2] }')
  result="no findings"
  if [ "$status" != 0 ]; then
    result="FINDING (exit $status)"
    failed=1
  fi
  printf '%-15s %12s %10s %s\n' "$name" "${runs:-?}" "$cpu" "$result"
done
if [ "$failed" != 0 ]; then
  # Findings outlive the scratch directory.
  kept="$build/fuzz/findings"
  mkdir -p "$kept"
  for name in "${targets[@]}"; do
    [ "$(cat "$work/$name/status")" = 0 ] && continue
    echo "---- fuzz_$name log (tail)"
    tail -60 "$work/$name/log"
    for artifact in "$work/$name"/artifacts/*; do
      [ -f "$artifact" ] || continue
      cp "$artifact" "$kept/$name-${artifact##*/}"
      echo "---- $artifact (kept in $kept; base64)"
      base64 "$artifact"
    done
  done
  exit 1
fi
