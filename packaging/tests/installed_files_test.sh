#!/usr/bin/env bash
# What `cmake --install` puts into a staging root, as the package holds it: exactly the program,
# its menu entry, icons, metainfo, manual page, copyright and changelog; the entry and the
# metainfo valid and naming each other, the program and the icons as installed; the changelog of
# this version; a copyright stanza with the stated licence for each npm package the page bundles;
# and no path of the checkout or the build folder inside the program.
#
#   installed_files_test.sh <build folder> <source folder> <identifier> <version> <install prefix>
set -euo pipefail
build=$1 source=$2 identifier=$3 version=$4 prefix=${5#/}
stage=$(mktemp -d "${TMPDIR:-/tmp}/zemvari-installed-files.XXXXXX")
trap 'rm -rf "$stage"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

DESTDIR="$stage" cmake --install "$build" --strip >/dev/null

expected=$(sort <<EOF
$prefix/bin/zemvari
$prefix/share/applications/$identifier.desktop
$prefix/share/doc/zemvari/changelog.gz
$prefix/share/doc/zemvari/copyright
$prefix/share/icons/hicolor/128x128/apps/$identifier.png
$prefix/share/icons/hicolor/256x256/apps/$identifier.png
$prefix/share/icons/hicolor/32x32/apps/$identifier.png
$prefix/share/man/man1/zemvari.1.gz
$prefix/share/metainfo/$identifier.metainfo.xml
EOF
)
installed=$(cd "$stage" && find . ! -type d | sed 's|^\./||' | sort)
[ "$installed" = "$expected" ] ||
  fail "installed files differ from the expected ones:
$(diff <(echo "$expected") <(echo "$installed") | sed 's/^/  /')"

entry="$stage/$prefix/share/applications/$identifier.desktop"
metainfo="$stage/$prefix/share/metainfo/$identifier.metainfo.xml"
if [ -f "$entry" ]; then
  # Warnings fail as well as errors; the validator's hints are advice.
  report=$(desktop-file-validate --no-hints "$entry" 2>&1) || fail "desktop-file-validate: $report"
  [ -z "$report" ] || fail "desktop-file-validate: $report"
  exec_line=$(sed -n 's/^Exec=//p' "$entry")
  [ "$exec_line" = "/$prefix/bin/zemvari" ] || fail "Exec=$exec_line is not the installed program"
  [ -x "$stage$exec_line" ] || fail "Exec=$exec_line names no installed program"
  [ "$(sed -n 's/^Icon=//p' "$entry")" = "$identifier" ] || fail "the entry's icon is not $identifier"
fi
if [ -f "$metainfo" ]; then
  report=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1) || fail "appstreamcli: $report"
  grep -qF "<launchable type=\"desktop-id\">$identifier.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not launch $identifier.desktop"
  grep -qF "<release version=\"$version\" date=" "$metainfo" ||
    fail "the metainfo has no release $version"
fi

changelog="$stage/$prefix/share/doc/zemvari/changelog.gz"
if [ -f "$changelog" ]; then
  first=$(gzip -dc "$changelog" | head -1) || fail "the changelog is no gzip file"
  [[ $first == "zemvari ($version) "* ]] || fail "the changelog starts with '$first', not version $version"
fi

# Every npm package the page depends on has a copyright stanza (the last whose Files match it)
# that names the licence its package.json states.
copyright="$stage/$prefix/share/doc/zemvari/copyright"
if [ -f "$copyright" ]; then
  [ "$(head -1 "$copyright")" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] ||
    fail "the copyright file is not in the machine-readable format"
  stanzas=$(awk 'BEGIN { RS = ""; FS = "\n" }
    { files = ""; license = ""
      for (i = 1; i <= NF; i++) {
        if ($i ~ /^Files:/) files = substr($i, 7)
        if ($i ~ /^License:/) { license = substr($i, 9); sub(/^ +/, "", license) }
      }
      n = split(files, globs, " ")
      for (g = 1; g <= n; g++) print globs[g] "\t" license }' "$copyright")
  for package in $(node -p "Object.keys(require('$source/ui/package.json').dependencies).join(' ')"); do
    file="ui/node_modules/$package/package.json"
    stated=$(node -p "require('$source/$file').license")
    covering=""
    while IFS=$'\t' read -r glob license; do
      # shellcheck disable=SC2053 # the stanza's pattern, matched as a glob
      [[ $file == $glob ]] && covering=$license
    done <<<"$stanzas"
    [[ " $covering " == *" $stated "* ]] ||
      fail "the copyright file gives $package the licence '$covering'; its package states $stated"
  done
fi

# Each icon holds as many pixels as its folder says (PNG: width and height at byte 16).
for folder in "$stage/$prefix"/share/icons/hicolor/*/apps; do
  size=$(basename "$(dirname "$folder")")
  read -r width height < <(od -An -tu4 --endian=big -j16 -N8 "$folder/$identifier.png")
  [ "${width}x${height}" = "$size" ] || fail "the $size icon is ${width}x${height}"
done

program="$stage/$prefix/bin/zemvari"
for tree in "$source" "$build"; do
  if [ -f "$program" ] && grep -qaF "$(realpath "$tree")/" "$program"; then
    fail "the program holds the path $(realpath "$tree")/"
  fi
done

if [ "$failures" -gt 0 ]; then
  echo "installed files: $failures failed" >&2
  exit 1
fi
echo "installed files: the program, its menu entry, icons, metainfo, manual page, copyright and changelog as expected"
