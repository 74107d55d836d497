#!/usr/bin/env bash
# Builds the program and starts it. The page and every asset are compiled in.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
"$here/scripts/setup.sh"
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target zemvari
exec "$here/build/app/zemvari" "$@"
