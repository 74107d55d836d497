#!/usr/bin/env bash
# Instructions per request of the sync daemon against nginx serving the same bytes over the same
# TLS, counted by callgrind (every thread of the process), so that a busy machine changes
# nothing: the same binary and the same requests give the same count.
#
# Each side runs once per protocol and route under callgrind while bench/daemon_fixed_client.py
# opens the same connections (full TLS handshakes, no session resumption) and sends the same
# requests, one at a time in turn over the connections, checking every answer's status and body;
# and once with the same connections and no request. That run's count (start-up, handshakes,
# the HTTP/2 SETTINGS exchange, the connections' close and the exit) is subtracted, so what is
# left is the requests alone.
#
#   bench/daemon_instructions.sh [--driver PATH] [--connections N] [--requests N-per-connection]
#                                [--keep DIR]
#
# --keep leaves every callgrind file in DIR for callgrind_annotate. Nothing leaves loopback.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# shellcheck source=daemon_bench_common.sh
source "$root/bench/daemon_bench_common.sh"
driver="$root/build/lib/syncd/syncd_test_daemon"
connections=4
requests=500
keep=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --driver) driver="$2"; shift 2 ;;
    --connections) connections="$2"; shift 2 ;;
    --requests) requests="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
[[ -x "$driver" ]] || { echo "no daemon driver at $driver (build target syncd_test_daemon)" >&2; exit 2; }
for tool in valgrind nginx curl ss /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
/usr/bin/python3 -c 'import h2' 2>/dev/null || { echo "missing python3-h2" >&2; exit 2; }

work="$(mktemp -d /tmp/daemon-instructions-XXXXXX)"
www="$(mktemp -d /tmp/daemon-instructions-www-XXXXXX)"
server_pid=""
cleanup() {
  [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work" "$www"
}
trap cleanup EXIT
trap "exit 130" INT TERM
[[ -n "$keep" ]] && mkdir -p "$keep"

write_state_json "$work/state.json"
write_nginx_files "$www" "$work/state.json"

# The daemon as daemon_load.sh starts it: mDNS off, its other features as they are.
daemon_args=(--data "$work/syncd" --snapshot "$work/state.json" --bind 127.0.0.1 --mdns off)

# A first start outside callgrind makes the identity and pairs, so that every counted run starts
# from the same files.
port="$(free_port)"
mkfifo "$work/daemon.in"
"$driver" "${daemon_args[@]}" --port "$port" <"$work/daemon.in" >"$work/daemon.out" \
  2>"$work/daemon.err" &
server_pid=$!
exec 3>"$work/daemon.in"
await_daemon_start "$work/daemon.out" "$work/daemon.err"
token="$(pair_with_daemon "$port" "$(daemon_secret "$work/daemon.out")")"
echo quit >&3
exec 3>&-
wait "$server_pid" || true
server_pid=""

listening() { [[ -n "$(ss -Hltn "sport = :$1")" ]]; }
# True once the server has closed its side of every connection on port.
all_closed() { [[ -z "$(ss -Htn state established state close-wait "( sport = :$1 )")" ]]; }

callgrind_total() {
  awk '/^(summary|totals):/ { print $2; exit }' "$1"
}

# Runs the fixed client against port; "ok REQUESTS CIPHER" goes to $run/client.out.
drive() {
  local port="$1" protocol="$2" path="$3" expect="$4" count="$5" run="$6"
  /usr/bin/python3 "$root/bench/daemon_fixed_client.py" --port "$port" --protocol "$protocol" \
    --path "$path" --token "$token" --expect "$expect" --connections "$connections" \
    --requests "$count" >"$run/client.out" 2>"$run/client.err" || {
    echo "$run: the client failed:" >&2
    cat "$run/client.err" >&2
    return 1
  }
  for _ in $(seq 300); do all_closed "$port" && break; sleep 0.1; done
  # The close's last steps after the socket's.
  sleep 0.5
}

callgrind=(valgrind --tool=callgrind -q --dump-instr=no)

# Usage: count_daemon NAME PROTOCOL PATH EXPECT REQUESTS; see finish_run.
count_daemon() {
  local name="$1" run="$work/$1"
  mkdir -p "$run"
  local port
  port="$(free_port)"
  mkfifo "$run/in"
  "${callgrind[@]}" --callgrind-out-file="$run/callgrind.out" "$driver" "${daemon_args[@]}" \
    --port "$port" <"$run/in" >"$run/out" 2>"$run/err" &
  server_pid=$!
  exec 3>"$run/in"
  await_daemon_start "$run/out" "$run/err" 1200
  drive "$port" "$2" "$3" "$4" "$5" "$run"
  echo quit >&3
  exec 3>&-
  wait "$server_pid"
  server_pid=""
  finish_run "$name" "$run"
}

# nginx in one process: one worker, no master, in the foreground.
count_nginx() {
  local name="$1" run="$work/$1"
  mkdir -p "$run"
  local port
  port="$(free_port)"
  write_nginx_conf "$run/nginx" "$port" "$work/syncd" "$www" \
    "worker_processes 1;" "master_process off;" "daemon off;"
  "${callgrind[@]}" --callgrind-out-file="$run/callgrind.out" \
    nginx -p "$run/nginx" -c "$run/nginx/nginx.conf" >"$run/out" 2>"$run/err" &
  server_pid=$!
  for _ in $(seq 600); do listening "$port" && break; sleep 0.1; done
  listening "$port" || { cat "$run/err" >&2; exit 1; }
  drive "$port" "$2" "$3" "$4" "$5" "$run"
  kill -QUIT "$server_pid"
  wait "$server_pid" || true
  server_pid=""
  finish_run "$name" "$run"
}

# Sets counted (the run's instructions), answered and cipher.
finish_run() {
  local name="$1" run="$2"
  [[ -s "$run/callgrind.out" ]] || { echo "$name: no callgrind output" >&2; cat "$run/err" >&2; exit 1; }
  [[ -n "$keep" ]] && cp "$run/callgrind.out" "$keep/$name.callgrind"
  read -r _ answered cipher <"$run/client.out"
  counted="$(callgrind_total "$run/callgrind.out")"
}

echo "callgrind: $connections connections x $requests requests each, one request at a time;" \
  "the same connections with no request subtracted"
printf '%-9s %-13s %16s %16s %7s\n' protocol route "daemon instr/req" "nginx instr/req" ratio
declare -A zero=() per=() ciphers=()
for protocol in http1 h2; do
  label="$([[ "$protocol" == http1 ]] && echo HTTP/1.1 || echo HTTP/2)"
  for side in daemon nginx; do
    "count_$side" "$side-$protocol-none" "$protocol" /v1/health "$www/health.json" 0
    zero[$side]="$counted"
  done
  for route in snapshot health; do
    expect="$www/state.json"
    [[ "$route" == health ]] && expect="$www/health.json"
    for side in daemon nginx; do
      "count_$side" "$side-$protocol-$route" "$protocol" "/v1/$route" "$expect" "$requests"
      (( answered == connections * requests )) || { echo "$side $route: $answered answers" >&2; exit 1; }
      per[$side]="$(( (counted - zero[$side]) / answered ))"
      ciphers[$side]="$cipher"
    done
    printf '%-9s %-13s %16s %16s %7s\n' "$label" "/v1/$route" "${per[daemon]}" "${per[nginx]}" \
      "$(/usr/bin/python3 -c "print(f'{${per[daemon]} / ${per[nginx]}:.2f}')")"
  done
  echo "          no-request runs: daemon ${zero[daemon]}, nginx ${zero[nginx]} instructions;" \
    "ciphers ${ciphers[daemon]} / ${ciphers[nginx]}"
done
