#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A file protected by one system's build opens with the other's, byte for byte, both ways,
# and the Windows build opens the known-answer records as they were written elsewhere.
#   round_trip.sh LINUX_CLI WINDOWS_CLI VECTORS [EMULATOR...]
# WINDOWS_CLI runs through EMULATOR (wine) when one is given.
set -euo pipefail
linux_cli=$1 windows_cli=$2 vectors=$3
shift 3
if [ "$#" -gt 0 ]; then
  emulator=("$@")
  windows() { "${emulator[@]}" "$windows_cli" "$@"; }
else
  windows() { "$windows_cli" "$@"; }
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
fail=0
unhex() { perl -e 'print pack "H*", shift' "$1"; }
check() {  # check WHAT EXPECTED_FILE ACTUAL_FILE
  if cmp -s "$2" "$3"; then echo "ok: $1"; else echo "FAILED: $1" >&2; fail=1; fi
}

# The password as a UTF-8 file: with Notepad's byte-order mark for Windows, as it saves one.
printf '\xef\xbb\xbf密码 2026\n' >pw-bom.txt
printf '密码 2026\n' >pw.txt
head -c 3000000 /dev/urandom >"原件 一.bin"
head -c 70000 /dev/urandom >"原件 二.bin"

"$linux_cli" encrypt "原件 一.bin" "linux 一.e" --password-file pw.txt
windows decrypt "linux 一.e" "windows 一.bin" --password-file pw-bom.txt
check "Linux encrypted, Windows decrypted" "原件 一.bin" "windows 一.bin"

windows encrypt "原件 二.bin" "windows 二.e" --password-file pw-bom.txt
"$linux_cli" decrypt "windows 二.e" "linux 二.bin" --password-file pw.txt
check "Windows encrypted, Linux decrypted" "原件 二.bin" "linux 二.bin"

# Both builds write the same bytes for the same content and password.
"$linux_cli" encrypt "原件 二.bin" "linux 二.e" --password-file pw.txt
check "the same record from both builds" "linux 二.e" "windows 二.e"

# Each known-answer record with a password: the Windows build gives its content back.
n=0
while read -r kind password content record; do
  [ "$kind" = record ] && [ "$password" != - ] || continue
  n=$((n + 1))
  unhex "$password" | iconv -f CP936 -t UTF-8 >"vector-$n.pw"
  printf '\n' >>"vector-$n.pw"
  unhex "$record" >"vector-$n.e"
  if [ "$content" = - ]; then : >"vector-$n.expected"; else unhex "$content" >"vector-$n.expected"; fi
  windows decrypt "vector-$n.e" "vector-$n.bin" --password-file "vector-$n.pw"
  check "known record $n, decrypted by the Windows build" "vector-$n.expected" "vector-$n.bin"
done <"$vectors"
[ "$n" -gt 0 ] || { echo "FAILED: no known records in $vectors" >&2; fail=1; }
exit "$fail"
