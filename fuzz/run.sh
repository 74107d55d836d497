#!/usr/bin/env bash
# Builds the libFuzzer targets with the fuzz preset and runs each one for a bounded time.
# Fails when a target crashes or a sanitizer reports.
#
#   fuzz/run.sh [seconds per target, default 60]
set -euo pipefail

seconds="${1:-60}"
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [seconds per target]" >&2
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

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

status=0
while read -r name executable seeds dictionary; do
  [[ -n "$name" ]] || continue
  # New inputs go to a scratch corpus; the checked-in seeds stay as they are.
  corpus="$build/corpus/$name"
  artifacts="$build/artifacts/$name"
  mkdir -p "$corpus" "$artifacts"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536
           -print_final_stats=1 -artifact_prefix="$artifacts/")
  if [[ "$dictionary" != "-" ]]; then
    options+=(-dict="$dictionary")
  fi
  echo "== $name: ${seconds}s"
  if ! "$executable" "${options[@]}" "$corpus" "$seeds"; then
    echo "== $name FAILED; reproducers in $artifacts" >&2
    status=1
  fi
done <"$list"
exit "$status"
