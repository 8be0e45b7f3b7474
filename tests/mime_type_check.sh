#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The protected file's type as GLib (GNOME Files, Nemo, Thunar) and Qt (Dolphin) see it once
# the package's type file is in a MIME database: a file that starts with 09 50 64 45 has it
# where its name says nothing, a known suffix still wins, and no other start ever has it.
#   mime_type_check.sh TYPE_FILE MIME_TYPE_OF
set -euo pipefail
type_file=$1 qt_type_of=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/share/mime/packages" "$work/files"
cp "$type_file" "$work/share/mime/packages/jiajiemi.xml"
export XDG_DATA_DIRS="$work/share:/usr/share" XDG_DATA_HOME="$work/home"
update-mime-database "$work/share/mime"

magic=$'\x09\x50\x64\x45'
body=$(head -c 68 /dev/zero | tr '\0' 'k')
# name | first bytes | the type both must give ("-": anything but the protected file's)
cases=(
  "x|$magic$body|application/x-jiajiemi"
  "x.bin9|$magic$body|application/x-jiajiemi"
  "合同.txt.加密|$magic$body|application/x-jiajiemi"
  "only-magic|$magic|application/x-jiajiemi"
  "x.txt|$magic$body|text/plain"
  "x.png|$magic$body|image/png"
  "x.e|$magic$body|text/x-eiffel"
  "x.doc|$magic$body|application/msword"
  "empty||-"
  "three-bytes|${magic:0:3}|-"
  "other-fourth-byte|${magic:0:3}F$body|-"
  "big-endian|EdP"$'\x09'"$body|-"
  "magic-at-1| $magic$body|-"
  "text|plain words|-"
)
fail=0
for case in "${cases[@]}"; do
  IFS='|' read -r name content expected <<<"$case"
  printf '%s' "$content" >"$work/files/$name"
  glib=$(gio info -a standard::content-type "$work/files/$name" | awk '/standard::content-type:/ { print $2 }')
  qt=$("$qt_type_of" "$work/files/$name" | sed 's/.*: //')
  for got in "glib $glib" "qt $qt"; do
    set -- $got
    if [ "$expected" = - ]; then
      [ "$2" != application/x-jiajiemi ] || { echo "$name: $1 took it for a protected file" >&2; fail=1; }
    elif [ "$2" != "$expected" ]; then
      echo "$name: $1 says $2, not $expected" >&2; fail=1
    fi
  done
done
exit $fail
