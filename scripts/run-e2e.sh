#!/bin/sh
# The end-to-end tests of the real program: a private network, a virtual display, a private
# session bus with an unlocked keyring, WebKitWebDriver and node's test runner. A test that hangs
# fails after ten minutes, the whole run after forty.
#
#   scripts/run-e2e.sh <path to the built zemvari program> [test files...]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$#" -lt 1 ]; then
    echo "usage: $0 <zemvari binary> [test files...]" >&2
    exit 2
fi
binary=$(realpath "$1")
shift
export ZEMVARI_APP_BINARY="$binary"
export ZEMVARI_ARTIFACTS_DIR="${ZEMVARI_ARTIFACTS_DIR:-$here/artifacts}"
mkdir -p "$ZEMVARI_ARTIFACTS_DIR"
cd "$here/ui"
if [ "$#" -eq 0 ]; then set -- e2e/; fi
exec "$here/scripts/in-private-network.sh" \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$here/scripts/with-keyring.sh" \
    timeout -k 30 "${ZEMVARI_E2E_TIMEOUT:-2400}" \
    node --test --test-concurrency=1 --test-timeout=600000 --test-force-exit "$@"
