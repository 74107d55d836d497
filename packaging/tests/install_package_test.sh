#!/usr/bin/env bash
# The Debian package on a fresh Debian 12: builds it in the build folder, checks it with lintian
# (errors fail, the other tags are shown), installs it with apt-get into a fresh bookworm root,
# starts the installed program there from its menu entry's Exec line under Xvfb, in a network
# namespace of its own with a private session bus and keyring, on the sample snapshot with its
# times moved to now, and waits for the Overview's first section. Then removes the package again.
#
# The root is made with debootstrap once and kept (ZEMVARI_FRESH_ROOT, by default
# /var/tmp/zemvari-fresh-bookworm, with the downloaded packages beside it); every run works on a
# throw-away overlay of it. Needs root (debootstrap, mounts, chroot). The screenshot goes to
# artifacts/install-package.png.
#
#   bash packaging/tests/install_package_test.sh [build folder]    # default: build
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$here/build}")
base=${ZEMVARI_FRESH_ROOT:-/var/tmp/zemvari-fresh-bookworm}
downloads="$base.archives"
artifacts=${ZEMVARI_ARTIFACTS_DIR:-$here/artifacts}
identifier=dev.pellack.zemvari.windows
# What the test itself runs in the root; installed after the package's own check, so none of
# them can stand in for a dependency the package forgot.
test_tools="xvfb xauth dbus gnome-keyring iproute2 procps x11-utils xdotool libglib2.0-bin python3"
# A cold start in a new root on a busy machine; it usually takes a few seconds.
overview_tries=30
run_seconds=300

if [ "$(id -u)" != 0 ]; then
  echo "install_package_test: needs root (debootstrap, mounts, chroot)" >&2
  exit 2
fi
started=$(date +%s)
step() { echo "=== $* ($(($(date +%s) - started)) s)"; }
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d /var/tmp/zemvari-install-test.XXXXXX)
root="$work/root"
in_root() {
  env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    chroot "$root" "$@"
}
# dpkg without its fsync calls: the root is thrown away after the run.
apt_options="-q -o APT::Sandbox::User=root -o DPkg::Options::=--force-unsafe-io"
# shellcheck disable=SC2086
apt_in_root() { in_root apt-get $apt_options "$@"; }
mounts_under() {
  awk -v r="$1" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}
# The processes this run started inside its root: the root tells them apart from any other.
processes_in_root() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && echo "${p#/proc/}"
  done
  return 0
}
cleanup() {
  local pids m
  pids=$(processes_in_root)
  if [ -n "$pids" ]; then
    # shellcheck disable=SC2086
    kill -TERM $pids 2>/dev/null || true
    sleep 2
    pids=$(processes_in_root)
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
  fi
  for m in $(mounts_under "$root") $(mounts_under "$work/layer"); do
    umount "$m" 2>/dev/null || umount -l "$m"
  done
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

step "build the package in $build"
cmake --build "$build" -j 4 >"$work/build.log" 2>&1 || {
  tail -30 "$work/build.log"
  fail "the build failed"
}
(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  fail "cpack failed"
}
packages=("$work"/package/zemvari_*_amd64.deb)
if [ "${#packages[@]}" != 1 ] || [ ! -f "${packages[0]}" ]; then
  fail "cpack made no single zemvari .deb"
fi
package=${packages[0]}
echo "$(basename "$package"): $(du -h "$package" | cut -f1)"
dpkg-deb -f "$package" Depends Recommends

step "lintian $(basename "$package")"
# Status 2: a tag at the --fail-on level; 1: lintian itself failed.
lintian_status=0
lintian --fail-on error --display-info "$package" >"$work/lintian.log" 2>&1 || lintian_status=$?
grep -E '^[A-Z]: ' "$work/lintian.log" || echo "no lintian tags"
[ "$lintian_status" != 2 ] || fail "lintian found errors in the package"
[ "$lintian_status" = 0 ] || {
  cat "$work/lintian.log"
  fail "lintian did not run (status $lintian_status)"
}

# The Debian archive this machine's apt uses: from its package lists, else from its sources.
bookworm_mirror() {
  local found
  found=$(apt-cache policy 2>/dev/null | awk '$3 == "bookworm/main" { print $2; exit }')
  [ -n "$found" ] || found=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk 'BEGIN { RS = "" }
    /Suites:[^\n]*bookworm( |\n|$)/ && match($0, /URIs: *[^ \n]+/) {
      uri = substr($0, RSTART, RLENGTH); sub(/URIs: */, "", uri); print uri; exit }')
  [ -n "$found" ] || found=$(sed 's/\[[^]]*\]//' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    2>/dev/null | awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }')
  echo "${found%/}"
}

# One root per machine, made once: a run holds the lock alone while it makes the root, shared
# while it uses it.
exec 9>"$base.lock"
flock 9
if [ ! -f "$base/etc/zemvari-fresh-root" ]; then
  step "debootstrap a minimal Debian 12 root into $base (once)"
  mirror=$(bookworm_mirror)
  [ -n "$mirror" ] || fail "no bookworm mirror in this machine's apt configuration"
  rm -rf --one-file-system "$base"
  debootstrap --variant=minbase bookworm "$base" "$mirror" >"$work/debootstrap.log" 2>&1 || {
    tail -20 "$work/debootstrap.log"
    fail "debootstrap failed"
  }
  # Apt in the root reaches the same archives as this machine's: its sources and their keys,
  # and its local settings for fetching (proxy, validity checks, index targets).
  rm -f "$base/etc/apt/sources.list"
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && cp "$file" "$base$file"
  done
  for key in $(cat "$base"/etc/apt/sources.list.d/* 2>/dev/null |
    grep -oE 'signed-by=[^] ]+|^Signed-By: *[^ ]+' | sed 's/^[^=:]*[=:] *//' | sort -u); do
    [ -f "$key" ] && [ ! -e "$base$key" ] && install -D -m 644 "$key" "$base$key"
  done
  for file in /etc/apt/apt.conf.d/* /etc/apt/auth.conf.d/*; do
    [ -f "$file" ] && ! dpkg -S "$file" >/dev/null 2>&1 &&
      grep -qiE '^[[:space:]]*(Acquire|machine)' "$file" && cp -p "$file" "$base$file"
  done
  proxy=${https_proxy:-${http_proxy:-}}
  [ -z "$proxy" ] || echo "Acquire::http::Proxy \"$proxy\"; Acquire::https::Proxy \"$proxy\";" \
    >"$base/etc/apt/apt.conf.d/00proxy"
  date -u +%FT%TZ >"$base/etc/zemvari-fresh-root"
fi
flock -s 9
mkdir -p "$downloads/partial"

step "a throw-away overlay of the root"
# The run's changes (some 800 MB) in memory: written and dropped in no time.
mkdir -p "$work/layer" "$root"
mount -t tmpfs -o size=4g,mode=700 layer "$work/layer"
mkdir "$work/layer/upper" "$work/layer/work"
mount -t overlay overlay -o "lowerdir=$base,upperdir=$work/layer/upper,workdir=$work/layer/work" "$root"
mount -t proc proc "$root/proc"
mount -t sysfs sysfs "$root/sys"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
mount -t tmpfs -o mode=755,nosuid,nodev run "$root/run"
mount -t tmpfs -o mode=1777,nosuid,nodev tmp "$root/tmp"
mount --bind "$downloads" "$root/var/cache/apt/archives"
rm -f "$root/etc/resolv.conf"
cat /etc/resolv.conf >"$root/etc/resolv.conf"

step "apt-get install ./$(basename "$package")"
mkdir -p "$root/tmp/package"
cp "$package" "$root/tmp/package/"
apt_in_root update >"$work/apt-update.log" 2>&1 || {
  cat "$work/apt-update.log"
  fail "apt-get update in the root failed"
}
# Without the recommended packages: what the package depends on must be enough to run it.
in_root sh -c "cd /tmp/package &&
  apt-get $apt_options -y --no-install-recommends install ./$(basename "$package")" \
  >"$work/install.log" 2>&1 || {
  tail -30 "$work/install.log"
  fail "apt-get install of the package failed"
}
grep -E "^(Need to get|After this operation)" "$work/install.log" || true
missing=$(in_root ldd /usr/bin/zemvari | grep "not found" || true)
[ -z "$missing" ] || fail "libraries the package does not bring: $missing"
installed_files=$(in_root dpkg -L zemvari)

step "the test's own tools: $test_tools"
# shellcheck disable=SC2086
apt_in_root install -y --no-install-recommends $test_tools >"$work/tools.log" 2>&1 || {
  tail -30 "$work/tools.log"
  fail "installing the test's tools failed"
}

step "start the installed program from its menu entry"
test_dir="$root/tmp/zemvari-test"
mkdir -p "$test_dir" "$root/tmp/screen"
cp "$here/scripts/in-private-network.sh" "$here/scripts/with-keyring.sh" "$here/bench/window_cost.py" \
  "$here/packaging/tests/wait_for_overview.py" "$test_dir/"
node "$here/scripts/demo-state.mjs" "$here/samples/state.json" "$test_dir/state.json" >/dev/null
cat >"$test_dir/launch.sh" <<EOF
#!/bin/sh
# In the private network, on Xvfb, with the session bus and keyring: the sample snapshot in the
# data folder, the program started as the desktop starts it, then stopped by its window's pid.
set -eu
t=/tmp/zemvari-test
data="\$XDG_DATA_HOME/$identifier"
mkdir -p "\$data"
cp "\$t/state.json" "\$data/state.json"
gio launch /usr/share/applications/$identifier.desktop >"\$t/app.log" 2>&1
# A first start greets the user with the welcome dialog over the Overview; Enter on its focused
# "Get started" button closes it, as a new user does.
status=0
tries=0
until /usr/bin/python3 "\$t/wait_for_overview.py" /tmp/screen/Xvfb_screen0 3 2>/dev/null; do
  tries=\$((tries + 1))
  if [ "\$tries" -ge $overview_tries ]; then
    echo "no Overview section after \$tries tries of 3 s" >&2
    status=1
    break
  fi
  xdotool key Return
done
cp /tmp/screen/Xvfb_screen0 "\$t/screen.xwd"
window=\$(xwininfo -root -tree | awk '/"Zemvari"/ { print \$1; exit }')
if [ -n "\$window" ]; then
  xprop -id "\$window" WM_CLASS >"\$t/wm_class"
  pid=\$(xprop -id "\$window" _NET_WM_PID | awk '{ print \$3 }')
  kill "\$pid"
  tries=0
  while kill -0 "\$pid" 2>/dev/null && [ "\$tries" -lt 100 ]; do
    tries=\$((tries + 1))
    sleep 0.1
  done
fi
exit "\$status"
EOF
launch_status=0
timeout -k 10 "$run_seconds" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
  chroot "$root" /tmp/zemvari-test/in-private-network.sh \
  xvfb-run -a -s "-screen 0 1280x1024x24 -fbdir /tmp/screen" \
  /tmp/zemvari-test/with-keyring.sh sh /tmp/zemvari-test/launch.sh >"$work/run.log" 2>&1 ||
  launch_status=$?
mkdir -p "$artifacts"
if [ -f "$test_dir/screen.xwd" ]; then
  convert "xwd:$test_dir/screen.xwd" -crop 900x700+0+0 "$artifacts/install-package.png"
  echo "screenshot: $artifacts/install-package.png"
fi
if [ "$launch_status" != 0 ]; then
  cat "$work/run.log" "$test_dir/app.log" 2>/dev/null | grep -v "zemvari_syncd::mdns" | tail -40
  fail "the installed program showed no Overview section (status $launch_status)"
fi
startup_class=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/$identifier.desktop")
grep -qF "WM_CLASS(STRING) = \"$startup_class\"," "$test_dir/wm_class" ||
  fail "the window's class ($(cat "$test_dir/wm_class")) is not the entry's StartupWMClass $startup_class"

step "remove the package"
apt_in_root purge -y zemvari >"$work/remove.log" 2>&1 || {
  tail -20 "$work/remove.log"
  fail "apt-get purge failed"
}
for file in $installed_files; do
  [ -d "$root$file" ] || [ ! -e "$root$file" ] || fail "$file is left after the package was removed"
done

echo "install package: installed on a fresh Debian 12 root, started to its Overview from the menu" \
  "entry, removed again, in $(($(date +%s) - started)) s"
