#!/bin/sh
# Runs a command in a network namespace of its own with only loopback up, so nothing it starts
# can reach a real network.
#
#   scripts/in-private-network.sh <command> [arguments...]
set -eu
if [ "$#" -eq 0 ]; then
    echo "usage: $0 <command> [arguments...]" >&2
    exit 2
fi
if [ "${ZEMVARI_IN_PRIVATE_NETWORK:-}" = 1 ]; then
    exec "$@"
fi
flags=-n
[ "$(id -u)" = 0 ] || flags=-rn
export ZEMVARI_IN_PRIVATE_NETWORK=1
exec unshare $flags -- sh -c 'ip link set lo up && ip route add 224.0.0.0/4 dev lo 2>/dev/null; exec "$@"' sh "$@"
