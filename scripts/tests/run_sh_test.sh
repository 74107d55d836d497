#!/usr/bin/env bash
# scripts/run.sh with a stand-in program: without a state.json it starts the program on a demo
# (a throw-away data folder with the sample, times moved to now, a keyring of its own and no
# network) and removes the demo afterwards; with one it starts the program on the real folder.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zemvari-run-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
identifier=dev.pellack.zemvari.windows

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# The stand-in: reports where it looked for state.json, its arguments, its network and keyring.
cat >"$work/program" <<'PROGRAM'
#!/bin/sh
report="$ZEMVARI_TEST_REPORT"
{
  echo "data_home=$XDG_DATA_HOME"
  echo "args=$*"
  echo "links=$(ip -o link show | awk -F': ' '{ printf "%s ", $2 }')"
  if printf 'demo-value' | secret-tool store --label=probe probe demo 2>/dev/null &&
    [ "$(secret-tool lookup probe demo)" = demo-value ]; then
    echo "keyring=yes"
  fi
} >"$report"
cp "$XDG_DATA_HOME/dev.pellack.zemvari.windows/state.json" "$report.state" 2>/dev/null || true
PROGRAM
chmod +x "$work/program"

run() {
  ZEMVARI_SKIP_BUILD=1 ZEMVARI_PROGRAM="$work/program" ZEMVARI_TEST_REPORT="$work/report" \
    XDG_DATA_HOME="$1" bash "$here/scripts/run.sh" --probe "two words" 2>"$work/stderr"
}

# Without state.json: the demo.
mkdir -p "$work/user-data"
before=$(date +%s)
output=$(run "$work/user-data")
expected="No state.json in $work/user-data/$identifier: showing a demo snapshot"
[[ "$output" == "$expected"* ]] || fail "no demo line: $output"
[ "$(echo "$output" | grep -c .)" = 1 ] || fail "more than one line: $output"
demo_home=$(sed -n 's/^data_home=//p' "$work/report")
[[ "$demo_home" == */zemvari-demo.*/.local/share ]] || fail "demo data folder: $demo_home"
[ ! -e "$demo_home" ] || fail "the demo folder is left behind: $demo_home"
grep -qx "args=--probe two words" "$work/report" || fail "arguments: $(cat "$work/report")"
grep -qx "links=lo " "$work/report" || fail "the demo reaches a network: $(cat "$work/report")"
grep -qx "keyring=yes" "$work/report" || fail "no keyring of its own: $(cat "$work/report")"
[ -z "$(ls -A "$work/user-data")" ] || fail "the user's data folder was touched"
# The demo's latest reading is now (whole minutes), its resets lie ahead.
node -e '
  const state = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const before = Number(process.argv[2]) * 1000;
  const windows = state.providers.flatMap((p) => Object.values(p.windowStates));
  const read = Math.max(...windows.map((w) => Date.parse(w.lastReadAt)));
  if (!(read > before - 120000 && read <= Date.now())) throw new Error("lastReadAt " + read);
  if (!windows.every((w) => Date.parse(w.resetAt) > Date.now())) throw new Error("a reset passed");
' "$work/report.state" "$before" || fail "demo times"

# With state.json: the real folder, no demo.
rm -f "$work/report" "$work/report.state"
mkdir -p "$work/real-data/$identifier"
echo '{}' >"$work/real-data/$identifier/state.json"
output=$(run "$work/real-data")
[ -z "$output" ] || fail "unexpected output: $output"
grep -qx "data_home=$work/real-data" "$work/report" || fail "real folder: $(cat "$work/report")"
cmp -s "$work/report.state" "$work/real-data/$identifier/state.json" || fail "real state.json"
echo "run.sh: demo and real folder as expected"
