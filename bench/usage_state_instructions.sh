#!/usr/bin/env bash
# Instructions per read of the ~1 MiB state.json sample, counted by callgrind, so that a busy
# machine changes nothing: read_strict (the whole record built) and skip_strict (every member
# skipped). Only the read function itself is counted; the sample is read once more before the
# timed iterations, to check it, so each count is divided by iterations + 1.
#
#   bench/usage_state_instructions.sh [--binary PATH] [--iterations N] [--keep DIR]
#
# --binary compares another build (an older commit's usage_state_bench, for instance); --keep
# leaves the callgrind files in DIR for callgrind_annotate.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$root/build/bench/usage_state_bench"
iterations=10
keep=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --binary) binary="$2"; shift 2 ;;
    --iterations) iterations="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x "$binary" ]] || { echo "no benchmark at $binary (build target usage_state_bench)" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "missing valgrind" >&2; exit 2; }

out="${keep:-$(mktemp -d)}"
mkdir -p "$out"
[[ -n "$keep" ]] || trap 'rm -rf "$out"' EXIT

# benchmark name, then the function whose instructions are counted
measure() {
  local name="$1" function="$2" file="$out/$1.callgrind"
  valgrind --tool=callgrind -q --dump-instr=no --toggle-collect="$function" \
    --callgrind-out-file="$file" "$binary" --iterations="$iterations" \
    --benchmark_filter="^$name/" >"$out/$name.log" 2>&1 ||
    { echo "$name: the benchmark failed" >&2; cat "$out/$name.log" >&2; exit 1; }
  grep -q "$name/iterations:$iterations" "$out/$name.log" ||
    { echo "$name: did not run" >&2; cat "$out/$name.log" >&2; exit 1; }
  local total
  total="$(awk '/^(summary|totals):/ { print $2; exit }' "$file")"
  [[ -n "$total" ]] || { echo "$name: no count in $file" >&2; exit 1; }
  printf '%-12s %14d instructions per read (%d reads)\n' "$name" \
    $((total / (iterations + 1))) $((iterations + 1))
}

echo "$binary"
measure read_strict 'zemvari::core::parse_provider_store_state*'
measure skip_strict '*skip_every_member*'
