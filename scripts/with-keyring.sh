#!/bin/sh
# Runs a command against a real Secret Service of its own: a fresh HOME with its XDG folders,
# a private session bus (dbus-run-session) and gnome-keyring's secrets component, unlocked with
# a random password. Exits with the command's exit code, or 125 when the keyring cannot start.
# With ZEMVARI_KEYRING_ROOT set, the XDG folders (and the keyring's files) go into that folder
# instead and HOME is left alone.
#
#   scripts/with-keyring.sh <command> [arguments...]
set -eu

if [ "$#" -eq 0 ]; then
    echo "usage: $0 <command> [arguments...]" >&2
    exit 2
fi

if [ -n "${ZEMVARI_KEYRING_ROOT:-}" ]; then
    # The caller's folder, which the caller removes; HOME stays the caller's.
    home=$ZEMVARI_KEYRING_ROOT
else
    home=$(mktemp -d "${TMPDIR:-/tmp}/zemvari-keyring.XXXXXX")
    trap 'rm -rf "$home"' EXIT
    export HOME="$home"
fi
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$home/.config" "$home/.local/share" "$home/.local/state" "$home/.cache" "$home/runtime"
chmod 700 "$home/runtime"

export XDG_CONFIG_HOME="$home/.config"
export XDG_DATA_HOME="$home/.local/share"
export XDG_STATE_HOME="$home/.local/state"
export XDG_CACHE_HOME="$home/.cache"
export XDG_RUNTIME_DIR="$home/runtime"

# Runs inside the private bus: start and unlock the keyring, run the command, stop the keyring.
inside_bus='
set -u
bus_call() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        "org.freedesktop.DBus.$1" string:org.freedesktop.secrets 2>/dev/null
}

password=$(od -An -N16 -tx1 /dev/urandom | tr -d " \n")
if ! printf "%s" "$password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null; then
    echo "with-keyring: gnome-keyring-daemon did not start" >&2
    exit 125
fi
unset password

# The daemon claims its bus name right after it forks; wait for it (at most 5 s).
tries=0
until bus_call NameHasOwner | grep -q "boolean true"; do
    tries=$((tries + 1))
    if [ "$tries" -ge 100 ]; then
        echo "with-keyring: the secret service did not appear on the session bus" >&2
        exit 125
    fi
    sleep 0.05
done
keyring_pid=$(bus_call GetConnectionUnixProcessID | awk "/uint32/ { print \$2 }")

status=0
"$@" || status=$?

# Stop the daemon before its HOME is removed; a zombie counts as stopped (at most 5 s).
if [ -n "$keyring_pid" ]; then
    kill "$keyring_pid" 2>/dev/null || true
    tries=0
    while [ "$tries" -lt 100 ]; do
        state=$(ps -o stat= -p "$keyring_pid" 2>/dev/null || true)
        case "$state" in "" | Z*) break ;; esac
        tries=$((tries + 1))
        sleep 0.05
    done
fi
exit "$status"
'

status=0
dbus-run-session -- sh -c "$inside_bus" with-keyring "$@" || status=$?
exit "$status"
