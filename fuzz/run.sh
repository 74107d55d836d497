#!/usr/bin/env bash
# Builds the libFuzzer targets with the fuzz preset and runs each one for a bounded time, then
# prints a table of what each did. Fails when a target crashes, leaks, hangs or a sanitizer
# reports.
#
#   fuzz/run.sh [seconds per target, default 60] [target ...]
#
# A short run (CI) and a long one (fuzz/run.sh 3600) differ only in the seconds. New inputs that
# reach new code are kept outside the repository, one folder per target, so that every run
# starts where the last one stopped; the checked-in seeds stay as they are. Reproducers of
# findings and each target's log go to build-fuzz/fuzz/.
#
#   ZEMVARI_FUZZ_CORPUS   the kept inputs (default: ${XDG_CACHE_HOME:-~/.cache}/zemvari-fuzz)
#   ZEMVARI_FUZZ_JOBS     targets run side by side, one core each (default 1)
#   CMAKE_BUILD_PARALLEL_LEVEL   build jobs
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target] [target ...]" >&2
  exit 2
fi
shift || true
side_by_side="${ZEMVARI_FUZZ_JOBS:-1}"
if ! [[ "$side_by_side" =~ ^[1-9][0-9]*$ ]]; then
  echo "ZEMVARI_FUZZ_JOBS must be a positive number" >&2
  exit 2
fi

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target zemvari_fuzzers

build="$root/build-fuzz/fuzz"
list="$build/fuzzers.txt"
if [[ ! -s "$list" ]]; then
  echo "no fuzz targets listed in $list" >&2
  exit 1
fi
kept="${ZEMVARI_FUZZ_CORPUS:-${XDG_CACHE_HOME:-$HOME/.cache}/zemvari-fuzz}"
logs="$build/logs"
mkdir -p "$logs"

# Symbolized reports: the sanitizers do not find the packaged symbolizer behind its link by
# themselves.
if [[ -z "${ASAN_SYMBOLIZER_PATH:-}" ]]; then
  symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
  [[ -z "$symbolizer" ]] || export ASAN_SYMBOLIZER_PATH="$(readlink -f "$symbolizer")"
fi
# A quarantine of 2 MiB rather than 256 still holds what a few hundred inputs free (the router's
# free some kilobytes each), so a use after free within an input or in the next ones is still
# caught; with a larger one every allocation gets memory freed long before and gone from the
# caches. Allocation and free stacks of 10 frames rather than 30: unwinding and storing them at
# every allocation cost a fifth of the router's time. Finding nothing less, a report shows less
# of where its memory came from; to see more, run its reproducer with
# ASAN_OPTIONS=malloc_context_size=30.
asan_defaults=abort_on_error=1:detect_leaks=1:quarantine_size_mb=2:malloc_context_size=10
export ASAN_OPTIONS="${ASAN_OPTIONS:-$asan_defaults}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# The targets to run: all listed, or those named.
declare -A line_of=()
names=()
while read -r name rest; do
  [[ -n "$name" ]] || continue
  line_of[$name]="$rest"
  names+=("$name")
done <"$list"
if [[ $# -gt 0 ]]; then
  for name in "$@"; do
    if [[ -z "${line_of[$name]:-}" ]]; then
      echo "unknown target $name; listed: ${names[*]}" >&2
      exit 2
    fi
  done
  names=("$@")
fi

run_target() {
  set +m
  local name=$1 executable seeds dictionary max_len
  read -r executable seeds dictionary max_len <<<"${line_of[$name]}"
  local corpus="$kept/$name" artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  # -reload=0: the kept folder is this run's alone; re-reading it every second, as libFuzzer does
  # for fuzzers that share one, costs a stat of every kept input.
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len"
                 -reload=0 -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [[ "$dictionary" != "-" ]]; then
    options+=(-dict="$dictionary")
  fi
  local status=0 started=$SECONDS
  rm -f "$logs/$name.status"
  # Stopped from outside, the fuzzer writes its figures and ends; this still records them.
  trap ':' TERM
  "$executable" "${options[@]}" "$corpus" "$seeds" >"$logs/$name.log" 2>&1 || status=$?
  echo "$status $((SECONDS - started))" >"$logs/$name.status"
}

# One row of the summary from a target's log.
summarize() {
  local name=$1 log="$logs/$1.log" status="?" elapsed="?"
  read -r status elapsed <"$logs/$name.status" || true
  local executions rate added cov ft entries result
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  added=$(sed -n 's/^stat::new_units_added: *//p' "$log" | tail -n 1)
  read -r cov ft < <(sed -n 's/^#[0-9]*.* cov: \([0-9]*\) ft: \([0-9]*\).*/\1 \2/p' "$log" |
                     tail -n 1) || true
  entries=$(find "$kept/$name" -type f | wc -l)
  if [[ "$status" == 0 ]]; then
    result="nothing found"
  elif [[ "$status" == "$kInterrupted" ]]; then
    result="nothing found (stopped early)"
  else
    local kind artifact
    kind=$(grep -a -m 1 -o -E 'runtime error|ERROR: [A-Za-z]+: [a-z-]+( signal| memory leaks)?' \
           "$log" || echo "exit $status")
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -n 1)
    result="FOUND ${kind#ERROR: }${artifact:+, $artifact}"
  fi
  printf '%-22s %8s %12s %8s %7s %7s %8s %6s  %s\n' "$name" "${elapsed}s" "${executions:--}" \
    "${rate:--}" "${cov:--}" "${ft:--}" "$entries" "${added:--}" "$result"
}

# libFuzzer's exit status after SIGTERM: it ended early and reports what it did until then.
readonly kInterrupted=72

# Each target in a process group of its own, so that an interrupted run stops every running
# fuzzer (they print their figures) and still prints the table.
set -m
pids=()
interrupted=0
stop() {
  interrupted=1
  for pid in "${pids[@]}"; do kill -TERM -- "-$pid" 2>/dev/null || true; done
}
trap stop INT TERM

echo "== fuzzing ${#names[@]} targets for ${seconds}s each, $side_by_side at a time; kept inputs in $kept"
running=0
ran=()
for name in "${names[@]}"; do
  while (( running >= side_by_side && interrupted == 0 )); do
    wait -n || true
    running=$(jobs -rp | wc -l)
  done
  (( interrupted == 0 )) || break
  echo "== $name: ${seconds}s"
  run_target "$name" &
  pids+=("$!")
  ran+=("$name")
  running=$((running + 1))
done
while [[ -n "$(jobs -rp)" ]]; do wait || true; done
names=("${ran[@]}")

status=0
echo
printf '%-22s %8s %12s %8s %7s %7s %8s %6s  %s\n' target time executions exec/s cov ft corpus new \
  result
failed=()
for name in "${names[@]}"; do
  summarize "$name"
  read -r result _ <"$logs/$name.status" || result="?"
  [[ "$result" == 0 || "$result" == "$kInterrupted" ]] || failed+=("$name")
done
for name in "${failed[@]}"; do
  status=1
  echo
  echo "== $name FAILED; log $logs/$name.log, reproducers in $build/artifacts/$name" >&2
  tail -n 40 "$logs/$name.log" >&2
done
if (( interrupted )); then
  echo "== interrupted" >&2
  exit 130
fi
exit "$status"
