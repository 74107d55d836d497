#!/usr/bin/env bash
# Load benchmark of the sync daemon against nginx on loopback, both serving the same state.json
# over TLS with the same certificate and the same number of workers (2): wrk (HTTP/1.1) and
# h2load (HTTP/2) at 64 connections for a bounded time each, then 1,000 open event streams and
# the daemon's memory per stream.
#
# Each comparison runs in rounds, the daemon then nginx, five times by default, since one run
# of either swings with the machine's load; each ratio is shown as min/median/max of its rounds.
# Before and after every timed run both sides must answer 200 with the expected body; each run
# prints both sides' non-200 answers, requests per second, p99, CPU time per request and
# threads.
# Goals (medians): /v1/snapshot requests/s ours/nginx >= 1.0 on both protocols, p99 <= 1.5x
# nginx's, CPU per request <= 1.5x nginx's; <= 64 KiB RSS per open stream.
# bench/daemon_instructions.sh counts the cost per request without the machine's noise.
#
#   bench/daemon_load.sh [path/to/syncd_test_daemon] [seconds per run, default 10] [rounds, 5]
#
# The driver is built by the syncd tests (target syncd_test_daemon). Nothing leaves loopback.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=daemon_bench_common.sh
source "$root/bench/daemon_bench_common.sh"
driver="${1:-$root/build/lib/syncd/syncd_test_daemon}"
seconds="${2:-10}"
rounds="${3:-5}"
connections=64
streams=1000
[[ -x "$driver" ]] || { echo "no daemon driver at $driver (build target syncd_test_daemon)" >&2; exit 2; }
for tool in wrk h2load nginx curl /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
ulimit -n "$(ulimit -Hn)"

work="$(mktemp -d /tmp/daemon-load-XXXXXX)"
daemon_pid=""
nginx_pid=""
clients_pid=""
cleanup() {
  [[ -n "$clients_pid" ]] && kill "$clients_pid" 2>/dev/null || true
  [[ -n "$daemon_pid" ]] && kill "$daemon_pid" 2>/dev/null || true
  [[ -n "$nginx_pid" ]] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
  [[ -n "${www:-}" ]] && rm -rf "$www"
  return 0
}
trap cleanup EXIT
trap "exit 130" INT TERM

write_state_json "$work/state.json"

# The daemon. All load comes from 127.0.0.1: its per-address cap is raised above the load's
# connections, or lingering ones from an earlier run would be refused.
daemon_port="$(free_port)"
mkfifo "$work/daemon.in"
"$driver" --data "$work/syncd" --snapshot "$work/state.json" --port "$daemon_port" \
  --bind 127.0.0.1 --mdns off --max-connections-per-address $((connections * 4)) \
  <"$work/daemon.in" >"$work/daemon.out" 2>"$work/daemon.err" &
daemon_pid=$!
exec 3>"$work/daemon.in"
await_daemon_start "$work/daemon.out" "$work/daemon.err"
token="$(pair_with_daemon "$daemon_port" "$(daemon_secret "$work/daemon.out")")"

# nginx with as many workers as the daemon has, the same certificate and the same file.
nginx_port="$(free_port)"
www="$(mktemp -d /tmp/daemon-load-www-XXXXXX)"
write_nginx_files "$www" "$work/state.json"
write_nginx_conf "$work/nginx" "$nginx_port" "$work/syncd" "$www" "worker_processes 2;" \
  "daemon off;"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 3>&- &
nginx_pid=$!
for _ in $(seq 50); do curl -sk -o /dev/null "https://127.0.0.1:$nginx_port/v1/health" && break; sleep 0.1; done

# Every process of a side: the daemon is one process, nginx its master and workers.
side_pids() {
  if [[ "$1" == daemon ]]; then echo "$daemon_pid"; else echo "$nginx_pid $(pgrep -P "$nginx_pid" | tr '\n' ' ')"; fi
}
# CPU time of a side in clock ticks (user + system, every thread).
cpu_ticks() {
  local total=0 pid
  for pid in $(side_pids "$1"); do
    total=$(( total + $(awk '{ print $14 + $15 }' "/proc/$pid/stat") ))
  done
  echo "$total"
}
threads_of() {
  local total=0 pid
  for pid in $(side_pids "$1"); do
    total=$(( total + $(awk '/^Threads:/ { print $2 }' "/proc/$pid/status") ))
  done
  echo "$total"
}

# Fails unless the side answers 200 with exactly the expected body over both protocols.
check_side() {
  local side="$1" url="$2" expected="$3" protocol status
  for protocol in --http1.1 --http2; do
    status="$(curl -sk "$protocol" -o "$work/check.body" -w '%{http_code}' \
      -H "Authorization: Bearer $token" "$url")" || status="no answer"
    if [[ "$status" != 200 ]] || ! cmp -s "$work/check.body" "$expected"; then
      echo "$side $protocol $url: status $status, body $(head -c 120 "$work/check.body")" >&2
      exit 1
    fi
  done
}

# One wrk run: "requests requests/s p99-ms non-200".
run_wrk() {
  wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Authorization: Bearer $token" "$1" |
    /usr/bin/python3 -c '
import re, sys
text = sys.stdin.read()
total = int(re.search(r"(\d+) requests in", text).group(1))
rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)", text).groups()
p99 = float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
bad = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
errors = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", text)
failed = (int(bad.group(1)) if bad else 0) + (sum(map(int, errors.groups())) if errors else 0)
print(f"{total} {rate:.0f} {p99:.2f} {failed}")'
}

# One h2load run (one stream at a time per connection): "requests requests/s p99-ms non-200".
run_h2load() {
  local log="$work/h2load.log"
  rm -f "$log"
  h2load -c"$connections" -m1 -t2 -D "$seconds" --log-file="$log" \
    -H "authorization: Bearer $token" "$1" >"$work/h2load.out" 2>&1 || true
  /usr/bin/python3 - "$log" "$seconds" "$work/h2load.out" <<'PY'
import re, sys
rows = [line.split("\t") for line in open(sys.argv[1]) if line.strip()]
durations = sorted(int(row[2]) for row in rows)
failed = sum(1 for row in rows if row[1] != "200")
summary = open(sys.argv[3]).read()
errored = re.search(r"requests: \d+ total, \d+ started, \d+ done, \d+ succeeded, (\d+) failed, (\d+) errored", summary)
if errored:
    failed += int(errored.group(1))
p99 = durations[int(len(durations) * 0.99) - 1] / 1000 if durations else float("nan")
print(f"{len(rows)} {len(rows) / float(sys.argv[2]):.0f} {p99:.2f} {failed}")
PY
}

# Times one side: checks it before and after, and adds its CPU time per request and threads:
# "requests requests/s p99-ms non-200 cpu-us-per-request threads".
measure() {
  local side="$1" tool="$2" url="$3" expected="$4" before after result
  check_side "$side" "$url" "$expected"
  before="$(cpu_ticks "$side")"
  result="$("$tool" "$url")"
  after="$(cpu_ticks "$side")"
  check_side "$side" "$url" "$expected"
  read -r total _ <<<"$result"
  local ticks=$(( after - before )) hz
  hz="$(getconf CLK_TCK)"
  echo "$result $(/usr/bin/python3 -c "print(f'{$ticks * 1e6 / $hz / max($total, 1):.1f}')") $(threads_of "$side")"
}

# One round's line and its three ratios, appended to $work/ratios.LABEL as "req/s p99 cpu".
report() {
  local label="$1" ours="$2" theirs="$3"
  read -r _ our_rate our_p99 our_bad our_cpu our_threads <<<"$ours"
  read -r _ their_rate their_p99 their_bad their_cpu their_threads <<<"$theirs"
  printf '  daemon %7s req/s p99 %6s ms %6s us CPU/req %s non-200 %s threads | nginx %7s req/s p99 %6s ms %6s us CPU/req %s non-200 %s threads\n' \
    "$our_rate" "$our_p99" "$our_cpu" "$our_bad" "$our_threads" \
    "$their_rate" "$their_p99" "$their_cpu" "$their_bad" "$their_threads"
  /usr/bin/python3 -c "print($our_rate / $their_rate, $our_p99 / $their_p99, $our_cpu / max($their_cpu, 0.1))" \
    >>"$work/ratios.${label//\//}"
}

# Minimum, median and maximum of each ratio over the rounds, against its goal.
summarize() {
  /usr/bin/python3 - "$work/ratios.${1//\//}" <<'PY'
import statistics, sys
rows = [list(map(float, line.split())) for line in open(sys.argv[1])]
mark = lambda ok: "ok" if ok else "MISSED"
parts = []
for column, (name, goal, better_high) in enumerate(
        [("req/s", 1.0, True), ("p99", 1.5, False), ("CPU/req", 1.5, False)]):
    values = [row[column] for row in rows]
    median = statistics.median(values)
    met = median >= goal if better_high else median <= goal
    parts.append(f"{name} {min(values):.2f}/{median:.2f}/{max(values):.2f} "
                 f"(goal {'>=' if better_high else '<='} {goal}, {mark(met)})")
print(f"  ours/nginx min/median/max over {len(rows)} rounds: " + ", ".join(parts))
PY
}

# The daemon and nginx in turn, rounds times, so that both meet the machine's load alike.
compare() {
  local label="$1" tool="$2" path="$3" expected="$4" ours theirs round
  echo "$label $path:"
  rm -f "$work/ratios.${label//\//}"
  for round in $(seq "$rounds"); do
    ours="$(measure daemon "$tool" "https://127.0.0.1:$daemon_port$path" "$expected")" || exit 1
    theirs="$(measure nginx "$tool" "https://127.0.0.1:$nginx_port$path" "$expected")" || exit 1
    report "$label" "$ours" "$theirs"
  done
  summarize "$label"
}

echo "load: $connections connections, ${seconds}s per run, $rounds interleaved rounds, 2 workers each," \
  "/v1/snapshot with a bearer token"
compare "HTTP/1.1" run_wrk /v1/snapshot "$work/state.json"
compare "HTTP/2" run_h2load /v1/snapshot "$work/state.json"
# The transports alone: the health probe needs no session and reads no file.
echo "transport only: /v1/health (a static file in nginx)"
compare "HTTP/1.1" run_wrk /v1/health "$www/health.json"
compare "HTTP/2" run_h2load /v1/health "$www/health.json"

# Memory per open event stream.
rss_kib() { awk '/^VmRSS:/ { print $2 }' "/proc/$daemon_pid/status"; }
before="$(rss_kib)"
mkfifo "$work/clients.in"
/usr/bin/python3 "$root/bench/daemon_sse_clients.py" --port "$daemon_port" --token "$token" \
  --streams "$streams" <"$work/clients.in" >"$work/clients.out" 3>&- &
clients_pid=$!
exec 4>"$work/clients.in"
for _ in $(seq 1200); do grep -q '^open' "$work/clients.out" 2>/dev/null && break; sleep 0.1; done
grep -q "^open $streams" "$work/clients.out" || { echo "event streams did not open" >&2; exit 1; }
sleep 1
after="$(rss_kib)"
echo "sse: $streams open streams, daemon RSS ${before} KiB -> ${after} KiB," \
  "$(( (after - before) / streams )) KiB per stream"
exec 4>&-
wait "$clients_pid" 2>/dev/null || true
clients_pid=""

echo quit >&3
exec 3>&-
wait "$daemon_pid" 2>/dev/null || true
daemon_pid=""
