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

stage "build" build default
stage "native tests" ctest --preset default -j "$jobs"
stage "page tests" bash -c "cd ui && npx vitest run"
stage "end-to-end tests" scripts/run-e2e.sh build/app/zemvari
stage "sanitizer build" build asan
stage "native tests under sanitizers" ctest --preset asan -j "$jobs"
stage "thread-sanitizer build" build tsan
stage "concurrency tests under ThreadSanitizer" ctest --preset tsan -j "$jobs"
# 30 s per target and half the cores side by side, so that the stage, build included, stays
# within five minutes.
if [ -x fuzz/run.sh ]; then
    stage "fuzzers" env ZEMVARI_FUZZ_JOBS="${ZEMVARI_FUZZ_JOBS:-$(( jobs > 1 ? jobs / 2 : 1 ))}" \
        CMAKE_BUILD_PARALLEL_LEVEL="$jobs" fuzz/run.sh "${ZEMVARI_FUZZ_SECONDS:-30}"
fi

echo
if [ "$failed" -gt 0 ]; then
    printf 'failed stage: %s\n' "${failed_stages[@]}"
fi
echo "stages: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
