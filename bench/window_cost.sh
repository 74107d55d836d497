#!/bin/sh
# The window's cost, in one command: the app against a bare WebKitGTK window, both under Xvfb in a
# private network namespace with a private session bus and keyring, interleaved, several runs.
#
#   bench/window_cost.sh [--runs N] [--idle-seconds S] [--threads] [--also LABEL=ZEMVARI]...
#                        [zemvari] [bare_window]
#
# The two programs default to build/app/zemvari and build/bench/bare_window. Each --also adds
# another build of the app (an earlier one, say), measured in the same rounds.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
options=""
while [ "$#" -gt 0 ]; do
    case "$1" in
        --runs | --idle-seconds) options="$options $1 $2"; shift 2 ;;
        --also) options="$options $1 ${2%%=*}=$(realpath "${2#*=}")"; shift 2 ;;
        --threads) options="$options $1"; shift ;;
        *) break ;;
    esac
done
app=$(realpath "${1:-$here/build/app/zemvari}")
bare=$(realpath "${2:-$here/build/bench/bare_window}")

screen_dir=$(mktemp -d "${TMPDIR:-/tmp}/zemvari-window-cost.XXXXXX")
trap 'rm -rf "$screen_dir"' EXIT
# The screen is larger than the windows, so the pointer (at its centre) hovers neither page.
# shellcheck disable=SC2086
"$here/scripts/in-private-network.sh" \
    xvfb-run -a -s "-screen 0 2200x1600x24 -fbdir $screen_dir" \
    "$here/scripts/with-keyring.sh" \
    /usr/bin/python3 "$here/bench/window_cost.py" --screen-file "$screen_dir/Xvfb_screen0" $options "$app" "$bare"
