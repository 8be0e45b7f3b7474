#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# On Windows, which has no man, "jiajiemi-cli.exe --help" prints the manual page: it exits
# 0 and prints, as UTF-8 with "\n" line ends, every heading of the page, every option of its
# synopsis and option list, and every exit code with its meaning.
#   help_check.sh WINDOWS_CLI PAGE [EMULATOR...]
# WINDOWS_CLI runs through EMULATOR (wine) when one is given.
set -euo pipefail
windows_cli=$1 page=$2
shift 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
"$@" "$windows_cli" --help >"$work/help" 2>"$work/errors" || status=$?
fail=0
failed() { echo "FAILED: $1" >&2; fail=1; }

[ "$status" = 0 ] || failed "--help exited $status"
[ ! -s "$work/errors" ] || failed "--help wrote to standard error: $(head -c 300 "$work/errors")"
iconv -f UTF-8 -t UTF-8 "$work/help" >/dev/null 2>&1 || failed "--help's output is not UTF-8"
! grep -q $'\r' "$work/help" || failed "--help's output has \"\\r\\n\" line ends when redirected"

# The page's text as a reader sees it: no font changes, plain hyphens and quotes, escaped
# backslashes as one.
text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\(lq/“/g' -e 's/\\(rq/”/g' -e 's/\\e/\\/g' "$page")
sections() { awk -v want="$1" '/^\.SH/ { on = ($0 ~ want); next } on' <<<"$text"; }

# Headings start a line of their own.
headings=$(sed -n 's/^\.SH *//p' <<<"$text" | tr -d '"')
[ "$(wc -l <<<"$headings")" -ge 5 ] || failed "fewer than five headings found in $page"
while IFS= read -r heading; do
  grep -qxF -- "$heading" "$work/help" || failed "the heading “$heading” is not a line of --help"
done <<<"$headings"

# Options as words: "--password-file" does not count for "--password".
options=$(sections '概要|选项|SYNOPSIS|OPTIONS' | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ "$(wc -l <<<"$options")" -ge 5 ] || failed "fewer than five options found in $page"
while IFS= read -r option; do
  grep -qE -- "(^|[^a-z-])$option([^a-z-]|$)" "$work/help" || failed "--help does not name $option"
done <<<"$options"

# Each exit code and its meaning, the lines the meaning is wrapped over joined: compared
# without white space, as groff breaks the lines where it likes.
help_joined=$(tr -d ' \n' <"$work/help")
codes=$(sections '退出状态|EXIT STATUS' | awk '/^\.TP/ { getline code; sub(/^\.B +/, "", code); getline meaning
  print code "\t" meaning }')
[ "$(wc -l <<<"$codes")" -ge 3 ] || failed "fewer than three exit codes found in $page"
while IFS=$'\t' read -r code meaning; do
  grep -qE "^ +$code +[^ ]" "$work/help" || failed "--help does not list the exit code $code"
  [[ "$help_joined" == *"$(tr -d ' ' <<<"$meaning")"* ]] || failed "--help does not give exit code $code's meaning: $meaning"
done <<<"$codes"

[ "$fail" = 0 ] && echo "ok: --help printed the page's $(wc -l <<<"$headings") headings, $(wc -l <<<"$options") options and $(wc -l <<<"$codes") exit codes"
exit "$fail"
