# What the daemon's benchmarks share (sourced): the state.json both sides serve, pairing with the
# daemon, and nginx's configuration. Nothing leaves loopback.

free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# A state.json of a realistic size: five providers with their usage windows. It is written in
# the daemon's own compact form (sorted members, no blanks), so that both sides send the same
# bytes and the file is the expected body of both.
write_state_json() {
  /usr/bin/python3 - "$1" <<'PY'
import json, sys
providers = [{"slug": slug, "displayName": slug.title(), "connected": True,
              "usage": {"windows": [{"label": f"w{i}", "usedPercent": 12.5 * i,
                                     "resetsAt": 1700000000 + i * 3600} for i in range(6)],
                        "spendUsd": 12.34, "currency": "USD"}}
             for slug in ("claude-subscription", "chatgpt-subscription", "openai-api",
                          "anthropic-api", "gemini-api")]
text = json.dumps({"providers": providers, "monthlyBudgetUsd": 100, "refreshIntervalMin": 5,
                   "recentLimitRenewals": [], "privacy": {"hideSpend": False}},
                  sort_keys=True, separators=(",", ":"))
open(sys.argv[1], "w").write(text)
PY
}

# The files nginx serves, in a folder anyone may read: run as root, nginx drops its workers to
# nobody (the daemon's own folders are owner-only, and a 0700 folder would answer 403).
# Usage: write_nginx_files FOLDER STATE_JSON
write_nginx_files() {
  chmod 755 "$1"
  install -m 644 "$2" "$1/state.json"
  printf '{"ok":true}' >"$1/health.json"
  chmod 644 "$1/health.json"
}

# Waits for the daemon's first line on its standard output (FILE) and fails unless it started.
await_daemon_start() {
  local out="$1" err="$2" tries="${3:-100}"
  for _ in $(seq "$tries"); do grep -q '"event"' "$out" 2>/dev/null && break; sleep 0.1; done
  grep -q '"started"' "$out" || { cat "$out" "$err" >&2; return 1; }
}

daemon_secret() {
  /usr/bin/python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["secret"])' "$1"
}

# Pairs with the daemon on PORT, proving SECRET, and prints the session token.
pair_with_daemon() {
  local port="$1" secret="$2" proof
  proof="$(/usr/bin/python3 -c 'import base64,hmac,hashlib,sys; print(hmac.new(base64.b64decode(sys.argv[1]), b"bench", hashlib.sha256).hexdigest())' "$secret")"
  curl -sk "https://127.0.0.1:$port/v1/pair" -H 'Content-Type: application/json' \
    -d "{\"client_pubkey_hash\":\"bench\",\"proof\":\"$proof\"}" |
    /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["session_token"])'
}

# nginx serving the daemon's two routes from FILES with the daemon's certificate.
# Usage: write_nginx_conf FOLDER PORT CERT_FOLDER FILES [main-context directives...]
# FOLDER gets nginx.conf, its pid file, logs and temporary folders.
write_nginx_conf() {
  local folder="$1" port="$2" certs="$3" files="$4"
  shift 4
  mkdir -p "$folder/logs"
  {
    printf '%s\n' "$@"
    cat <<NGINX
pid $folder/nginx.pid;
error_log $folder/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $folder/body;
  proxy_temp_path $folder/proxy;
  fastcgi_temp_path $folder/fastcgi;
  uwsgi_temp_path $folder/uwsgi;
  scgi_temp_path $folder/scgi;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$port ssl http2;
    ssl_certificate $certs/cert.pem;
    ssl_certificate_key $certs/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    location = /v1/snapshot { default_type application/json; alias $files/state.json; }
    location = /v1/health { default_type application/json; alias $files/health.json; }
  }
}
NGINX
  } >"$folder/nginx.conf"
}
