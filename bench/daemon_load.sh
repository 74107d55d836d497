#!/usr/bin/env bash
# Load benchmark of the sync daemon against nginx on loopback, both serving the same state.json
# over TLS with the same certificate: wrk (HTTP/1.1) and h2load (HTTP/2) at 64 connections for a
# bounded time each, then 1,000 open event streams and the daemon's memory per stream.
# Goals: requests/s ours/nginx >= 1.0 for both protocols; <= 64 KiB RSS per open stream.
#
#   bench/daemon_load.sh [path/to/syncd_test_daemon] [seconds per run, default 10]
#
# The driver is built by the syncd tests (target syncd_test_daemon). Nothing leaves loopback.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
driver="${1:-$root/build/core/syncd/syncd_test_daemon}"
seconds="${2:-10}"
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
}
trap cleanup EXIT
trap "exit 130" INT TERM

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A state.json of a realistic size: five providers with their usage windows.
/usr/bin/python3 - "$work/state.json" <<'PY'
import json, sys
providers = [{"slug": slug, "displayName": slug.title(), "connected": True,
              "usage": {"windows": [{"label": f"w{i}", "usedPercent": 12.5 * i,
                                     "resetsAt": 1700000000 + i * 3600} for i in range(6)],
                        "spendUsd": 12.34, "currency": "USD"}}
             for slug in ("claude-subscription", "chatgpt-subscription", "openai-api",
                          "anthropic-api", "gemini-api")]
json.dump({"providers": providers, "monthlyBudgetUsd": 100, "refreshIntervalMin": 5,
           "recentLimitRenewals": [], "privacy": {"hideSpend": False}}, open(sys.argv[1], "w"),
          indent=2)
PY

# The daemon.
daemon_port="$(free_port)"
mkfifo "$work/daemon.in"
"$driver" --data "$work/syncd" --snapshot "$work/state.json" --port "$daemon_port" \
  --bind 127.0.0.1 --mdns off <"$work/daemon.in" >"$work/daemon.out" 2>"$work/daemon.err" &
daemon_pid=$!
exec 3>"$work/daemon.in"
for _ in $(seq 100); do grep -q '"event"' "$work/daemon.out" 2>/dev/null && break; sleep 0.1; done
grep -q '"started"' "$work/daemon.out" || { cat "$work/daemon.out" "$work/daemon.err" >&2; exit 1; }
secret="$(/usr/bin/python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["secret"])' "$work/daemon.out")"
proof="$(/usr/bin/python3 -c 'import base64,hmac,hashlib,sys; print(hmac.new(base64.b64decode(sys.argv[1]), b"bench", hashlib.sha256).hexdigest())' "$secret")"
token="$(curl -sk "https://127.0.0.1:$daemon_port/v1/pair" -H 'Content-Type: application/json' \
  -d "{\"client_pubkey_hash\":\"bench\",\"proof\":\"$proof\"}" |
  /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["session_token"])')"

# nginx with as many workers as the daemon has, the same certificate and the same file.
nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs" "$work/www"
cp "$work/state.json" "$work/www/state.json"
cat >"$work/nginx/nginx.conf" <<NGINX
worker_processes 2;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port ssl http2;
    ssl_certificate $work/syncd/cert.pem;
    ssl_certificate_key $work/syncd/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    location = /v1/snapshot { default_type application/json; alias $work/www/state.json; }
    location = /v1/health { default_type application/json; return 200 '{"ok":true}'; }
  }
}
NGINX
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 3>&- &
nginx_pid=$!
for _ in $(seq 50); do curl -sk -o /dev/null "https://127.0.0.1:$nginx_port/v1/snapshot" && break; sleep 0.1; done

# One wrk run: "requests/s p99-ms".
run_wrk() {
  wrk -t2 -c"$connections" -d"${seconds}s" --latency -H "Authorization: Bearer $token" "$1" |
    /usr/bin/python3 -c '
import re, sys
text = sys.stdin.read()
rate = float(re.search(r"Requests/sec:\s+([\d.]+)", text).group(1))
value, unit = re.search(r"99%\s+([\d.]+)(us|ms|s)", text).groups()
p99 = float(value) * {"us": 0.001, "ms": 1, "s": 1000}[unit]
errors = re.search(r"Non-2xx or 3xx responses: (\d+)", text)
print(f"{rate:.0f} {p99:.2f} {errors.group(1) if errors else 0}")'
}

# One h2load run (one stream at a time per connection): "requests/s p99-ms".
run_h2load() {
  local log="$work/h2load.log"
  rm -f "$log"
  h2load -c"$connections" -m1 -t2 -D "$seconds" --log-file="$log" \
    -H "authorization: Bearer $token" "$1" >"$work/h2load.out" 2>&1 || true
  /usr/bin/python3 - "$log" "$seconds" <<'PY'
import sys
rows = [line.split("\t") for line in open(sys.argv[1]) if line.strip()]
durations = sorted(int(row[2]) for row in rows)
failed = sum(1 for row in rows if row[1] != "200")
p99 = durations[int(len(durations) * 0.99) - 1] / 1000 if durations else float("nan")
print(f"{len(rows) / float(sys.argv[2]):.0f} {p99:.2f} {failed}")
PY
}

report() {
  local label="$1" ours="$2" theirs="$3"
  read -r our_rate our_p99 our_bad <<<"$ours"
  read -r their_rate their_p99 their_bad <<<"$theirs"
  ratio="$(/usr/bin/python3 -c "print(f'{$our_rate / $their_rate:.2f}')")"
  printf '%-9s daemon %8s req/s p99 %7s ms (%s non-200) | nginx %8s req/s p99 %7s ms | ours/nginx %s\n' \
    "$label" "$our_rate" "$our_p99" "$our_bad" "$their_rate" "$their_p99" "$ratio"
}

echo "load: $connections connections, ${seconds}s per run, /v1/snapshot with a bearer token"
report "HTTP/1.1" "$(run_wrk "https://127.0.0.1:$daemon_port/v1/snapshot")" \
                  "$(run_wrk "https://127.0.0.1:$nginx_port/v1/snapshot")"
report "HTTP/2" "$(run_h2load "https://127.0.0.1:$daemon_port/v1/snapshot")" \
                "$(run_h2load "https://127.0.0.1:$nginx_port/v1/snapshot")"
# The transports alone: the health probe needs no session and reads no file.
echo "transport only: /v1/health (a fixed answer in nginx)"
report "HTTP/1.1" "$(run_wrk "https://127.0.0.1:$daemon_port/v1/health")" \
                  "$(run_wrk "https://127.0.0.1:$nginx_port/v1/health")"
report "HTTP/2" "$(run_h2load "https://127.0.0.1:$daemon_port/v1/health")" \
                "$(run_h2load "https://127.0.0.1:$nginx_port/v1/health")"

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
