#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the package says about jiajiemi-cli is what the program says: the man page has every
# option, every command's description and every exit code with its meaning from --help,
# and the metainfo's newest release and the changelog's newest entry are the program's
# version. With --links, the pages lead where they say: every relative link and picture in
# README.md, CONTRIBUTING.md and docs/*.md names a file or folder that exists, and an
# anchor into a page names one of its headings.
#   docs_check.sh JIAJIEMI_CLI MAN_PAGE METAINFO CHANGELOG
#   docs_check.sh --links PROJECT_ROOT
set -euo pipefail

# A heading's anchor as the page's readers (GitHub and most viewers) make it: lower case,
# punctuation dropped, spaces turned into hyphens; letters of any script are kept.
anchors() {
  awk '/^```/ { fenced = !fenced; next } !fenced && /^#+ / { print }' "$1" |
    LC_ALL=C.UTF-8 sed -E 's/^#+ +//; s/.*/\L&/; s/[^[:alnum:] _-]//g; s/ /-/g'
}

if [ "${1:-}" = --links ]; then
  root=$2
  shopt -s nullglob
  pages=("$root/README.md" "$root/CONTRIBUTING.md" "$root"/docs/*.md)
  fail=0 count=0
  for page in "${pages[@]}"; do
    [ -f "$page" ] || { echo "${page#"$root"/} is missing" >&2; fail=1; continue; }
    # Links outside code: fenced blocks and `code spans` show link syntax, they do not link.
    targets=$(awk '/^```/ { fenced = !fenced; next } !fenced' "$page" | sed -E 's/`[^`]*`//g' |
              grep -oE '\]\([^)]+\)' | sed -E 's/^\]\(//; s/\)$//; s/[[:space:]].*//' || true)
    for target in $targets; do
      case "$target" in [a-zA-Z][a-zA-Z+.-]*:*) continue ;; esac  # a URL: not checked here
      count=$((count + 1))
      file=${target%%#*} anchor=
      [ "$file" != "$target" ] && anchor=${target#*#}
      if [ -z "$file" ]; then path=$page; else path=$(dirname "$page")/$file; fi
      if [ ! -e "$path" ]; then
        echo "${page#"$root"/}: the link $target leads to no file" >&2; fail=1; continue
      fi
      if [ -n "$anchor" ] && [[ "$path" == *.md ]] && ! anchors "$path" | grep -qxF -- "$anchor"; then
        echo "${page#"$root"/}: the link $target names no heading of ${path#"$root"/}" >&2; fail=1
      fi
    done
  done
  [ "$count" -gt 0 ] || { echo "no links found in ${pages[*]}" >&2; exit 1; }
  [ "$fail" = 0 ] && echo "docs: all $count relative links in ${#pages[@]} pages lead to what exists"
  exit "$fail"
fi

cli=$1 page=$2 metainfo=$3 changelog=$4
help=$("$cli" --help)
# The page's text without font changes and with plain hyphens, as a reader sees it.
text=$(sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' "$page")
fail=0
lacks() { echo "$page lacks $1" >&2; fail=1; }

options=$(grep -oE -- '--[a-z][a-z-]*' <<<"$help" | sort -u)
[ -n "$options" ] || { echo "no options found in --help" >&2; exit 1; }
for option in $options; do
  grep -qF -- "$option" <<<"$text" || lacks "the option $option"
done

while read -r command description; do
  grep -qxF -- "$description" <<<"$text" || lacks "the description of $command: $description"
done < <(grep -E '^(encrypt|decrypt|verify|rekey) ' <<<"$help")

# One line per exit code, "CODE MEANING", its wrapped lines joined.
help_codes=$(awk '/^Exit codes:/ { on = 1; next }
  on && /^ +[0-9]+  [^ ]/ { if (c != "") print c; sub(/^ +/, ""); sub(/  +/, " "); c = $0; next }
  on && /^   +[^ ]/ { sub(/^ +/, ""); c = c " " $0 }
  END { print c }' <<<"$help")
page_codes=$(awk '/^\.SH/ { on = ($0 ~ /EXIT STATUS/); next }
  on && /^\.B [0-9]+$/ { if (c != "") print c; c = $2; next }
  on && /^\./ { next }
  on && c != "" { c = c " " $0 }
  END { print c }' <<<"$text")
[ "$(wc -l <<<"$help_codes")" -ge 10 ] || { echo "fewer than ten exit codes found in --help" >&2; exit 1; }
diff <(echo "$help_codes") <(echo "$page_codes") >&2 || lacks "the exit codes of --help as they are (above: < --help, > page)"

version=$("$cli" --version | awk '{ print $2 }')
released=$(grep -oE -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
[ "$version" = "$released" ] || { echo "$metainfo: newest release $released, program $version" >&2; fail=1; }
entry=$(sed -nE '1s/^jiajiemi \(([^)]*)\) .*/\1/p' "$changelog")
[ "$version" = "$entry" ] || { echo "$changelog: newest entry ${entry:-unreadable}, program $version" >&2; fail=1; }

[ "$fail" = 0 ] && echo "docs: the man page, the metainfo and the changelog match jiajiemi-cli $version"
exit "$fail"
