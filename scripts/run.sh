#!/usr/bin/env bash
# Builds the program and starts it. The page and every asset are compiled in.
#
# With a state.json in the user's data folder the app runs on that folder, as installed. Without
# one it runs on a demo instead: a throw-away folder holding the sample snapshot with its times
# moved to now, and the app's settings, log and keyring of its own, cut off from the network so
# nothing it shares can reach the LAN. The folder is removed when the app ends; the user's data
# folder, settings and keyring are not touched.
#
#   bash scripts/run.sh [program arguments...]
#   ZEMVARI_SKIP_BUILD=1 bash scripts/run.sh    # start what is built: no set-up, no build
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
identifier=dev.pellack.zemvari.windows
program="${ZEMVARI_PROGRAM:-$here/build/app/zemvari}"

if [ "${ZEMVARI_SKIP_BUILD:-0}" != 1 ]; then
  cd "$here"
  "$here/scripts/setup.sh"
  cmake --preset default >/dev/null
  cmake --build --preset default -j "$(nproc)" --target zemvari
fi

# The app's own rule: XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
data_home="${XDG_DATA_HOME:-}"
case "$data_home" in
  /*) ;;
  *) data_home="$HOME/.local/share" ;;
esac
data_folder="$data_home/$identifier"
if [ -f "$data_folder/state.json" ]; then
  exec "$program" "$@"
fi

if ! "$here/scripts/in-private-network.sh" true 2>/dev/null; then
  echo "No state.json in $data_folder, and no private network for a demo (unshare refused)." >&2
  echo "Copy samples/state.json there to start the app on it." >&2
  exit 1
fi
demo=$(mktemp -d "${TMPDIR:-/tmp}/zemvari-demo.XXXXXX")
trap 'rm -rf "$demo"' EXIT
# with-keyring.sh puts the demo's XDG folders here.
mkdir -p "$demo/.local/share/$identifier"
node "$here/scripts/demo-state.mjs" "$here/samples/state.json" \
  "$demo/.local/share/$identifier/state.json"
echo "No state.json in $data_folder: showing a demo snapshot from a throw-away folder;" \
  "put your producer's state.json there to see your own usage."

# A Wayland display named relative to the runtime folder keeps working when that folder changes.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] &&
  [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
status=0
ZEMVARI_KEYRING_ROOT="$demo" "$here/scripts/in-private-network.sh" \
  "$here/scripts/with-keyring.sh" "$program" "$@" || status=$?
exit "$status"
