#!/usr/bin/env bash
# Builds everything and runs every test: unit and integration tests (ctest), the page's tests
# (Vitest), the end-to-end tests of the real window (WebDriver), the same native tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the concurrency tests under ThreadSanitizer,
# and a bounded run of every fuzzer.
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
jobs=$(nproc)

"$here/scripts/setup.sh" || exit 1

passed=0
failed=0
failed_stages=()
stage() {
    local name=$1
    shift
    echo "=== $name"
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        failed_stages+=("$name")
        echo "=== $name FAILED"
    fi
}

build() {
    cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

rm -rf "$here/build-logs"

# ctest with its output kept, so that the summary at the end can show what failed.
run_tests() {
    local preset=$1
    mkdir -p "$here/build-logs"
    ctest --preset "$preset" -j "$jobs" 2>&1 | tee "$here/build-logs/ctest-$preset.log"
    return "${PIPESTATUS[0]}"
}

# The name and the last lines of the output of each test that failed, from a kept ctest log.
show_failed_tests() {
    local log=$1
    [ -f "$log" ] || return 0
    awk '
        function flush(  i, from) {
            if (!keep) return
            from = n > 40 ? n - 39 : 1
            for (i = from; i <= n; i++) print "    " tail[i % 40]
            keep = 0
        }
        / Test +#[0-9]+: / {
            flush()
            keep = ($0 !~ / Passed +[0-9.]+ sec/) && ($0 !~ /\*\*\*Skipped/) && shown < 8
            n = 0
            if (keep) { print; shown++ }
            next
        }
        /^ +Start +[0-9]+: / || /tests passed|tests failed|^The following tests/ { flush(); next }
        keep { tail[++n % 40] = $0 }
        END { flush() }
    ' "$log"
}

# One line per failed test of a kept ctest log, from ctest's own list at its end.
list_failed_tests() {
    local preset=$1 log="$here/build-logs/ctest-$1.log"
    [ -f "$log" ] || return 0
    sed -n '/^The following tests FAILED:/,/^[^\t]/ s/^\t *[0-9]* - /failed test ('"$preset"'): /p' "$log"
}

stage "build" build default
stage "native tests" run_tests default
stage "page tests" bash -c "cd ui && npx vitest run"
stage "end-to-end tests" scripts/run-e2e.sh build/app/zemvari
stage "sanitizer build" build asan
stage "native tests under sanitizers" run_tests asan
stage "thread-sanitizer build" build tsan
stage "concurrency tests under ThreadSanitizer" run_tests tsan
# 30 s per target and half the cores side by side, so that the stage, build included, stays
# within five minutes.
if [ -x fuzz/run.sh ]; then
    stage "fuzzers" env ZEMVARI_FUZZ_JOBS="${ZEMVARI_FUZZ_JOBS:-$(( jobs > 1 ? jobs / 2 : 1 ))}" \
        CMAKE_BUILD_PARALLEL_LEVEL="$jobs" fuzz/run.sh "${ZEMVARI_FUZZ_SECONDS:-30}"
fi

echo
if [ "$failed" -gt 0 ]; then
    for preset in default asan tsan; do
        show_failed_tests "$here/build-logs/ctest-$preset.log"
    done
    # Last, so that even a short tail of the output names every failed test.
    for preset in default asan tsan; do
        list_failed_tests "$preset"
    done
    printf 'failed stage: %s\n' "${failed_stages[@]}"
fi
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
