#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the package says about a program is what the program says. For jiajiemi-cli and
# for jiajiemi, in both man pages (English, and Chinese as --help is): the options of
# --help are the options of the page's synopsis and option list, neither more nor fewer,
# and its exit codes are the page's. The Chinese page has the exit codes' meanings of
# --help word for word. For jiajiemi-cli also: each command's description of --help in the
# Chinese page, the bash completion's options those of --help, and the metainfo's newest
# release and the changelog's newest entry the program's version. For jiajiemi also: every
# name --help quotes (“批量加解密”...) in both pages. With --links, the pages lead where
# they say: every relative link and picture in README.md, CONTRIBUTING.md and docs/*.md
# names a file or folder that exists, and an anchor into a page names one of its headings.
#   docs_check.sh cli JIAJIEMI_CLI PAGE PAGE_ZH COMPLETION METAINFO CHANGELOG
#   docs_check.sh window JIAJIEMI PAGE PAGE_ZH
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

mode=$1 program=$2 page=$3 page_zh=$4
help=$("$program" --help)
fail=0
lacks() { echo "$1" >&2; fail=1; }

# A page's text without font changes and with plain hyphens, as a reader sees it.
text_of() { sed -e 's/\\f[BIRP]//g' -e 's/\\-/-/g' -e 's/\\(lq/“/g' -e 's/\\(rq/”/g' "$1"; }
# The lines of the sections whose heading matches a pattern.
sections() { awk -v want="$1" '/^\.SH/ { on = ($0 ~ want); next } on'; }
long_options() { grep -oE -- '--[a-z][a-z-]*' | sort -u; }

help_options=$(long_options <<<"$help")
[ -n "$help_options" ] || { echo "no options found in --help" >&2; exit 1; }
# One line per exit code, "CODE MEANING", with its wrapped lines joined.
help_codes=$(awk '/^(Exit codes|退出状态)[:：]/ { on = 1; next }
  on && /^ +[0-9]+  [^ ]/ { if (c != "") print c; sub(/^ +/, ""); sub(/  +/, " "); c = $0; next }
  on && /^   +[^ ]/ { sub(/^ +/, ""); c = c " " $0 }
  on && /^$/ { on = 0 }
  END { print c }' <<<"$help")
[ "$(wc -l <<<"$help_codes")" -ge 3 ] || { echo "fewer than three exit codes found in --help" >&2; exit 1; }

for p in "$page" "$page_zh"; do
  text=$(text_of "$p")
  page_options=$(sections 'SYNOPSIS|OPTIONS|概要|选项' <<<"$text" | long_options)
  diff <(echo "$help_options") <(echo "$page_options") >/dev/null ||
    lacks "$p: the options of its synopsis and option list are not those of --help (< --help, > page):
$(diff <(echo "$help_options") <(echo "$page_options") | grep '^[<>]')"
  page_codes=$(sections 'EXIT STATUS|退出状态' <<<"$text" | awk '
    /^\.B [0-9]+$/ { if (c != "") print c; c = $2; next }
    /^\./ { next }
    c != "" { c = c " " $0 }
    END { print c }')
  diff <(cut -d' ' -f1 <<<"$help_codes") <(cut -d' ' -f1 <<<"$page_codes") >/dev/null ||
    lacks "$p: its exit statuses are not those of --help: $(cut -d' ' -f1 <<<"$page_codes" | tr '\n' ' ')"
  if [ "$p" = "$page_zh" ]; then
    # Word for word, wherever the lines break.
    diff <(tr -d ' ' <<<"$help_codes") <(tr -d ' ' <<<"$page_codes") >&2 ||
      lacks "$p: the exit codes' meanings are not those of --help (above: < --help, > page)"
  fi
done

if [ "$mode" = cli ]; then
  completion=$5 metainfo=$6 changelog=$7
  text_zh=$(text_of "$page_zh")
  synopsis=$(text_of "$page" | sections 'SYNOPSIS')
  while read -r command description; do
    grep -qxE -- "$command +$(sed 's/[][\.*^$()+?{}|]/\\&/g' <<<"$description")" <<<"$text_zh" ||
      lacks "$page_zh lacks the description of $command: $description"
    grep -qw -- "$command" <<<"$synopsis" || lacks "$page: its synopsis lacks the command $command"
  done < <(grep -E '^(encrypt|decrypt|verify|rekey)  ' <<<"$help")
  completion_options=$(long_options <"$completion")
  diff <(echo "$help_options") <(echo "$completion_options") >/dev/null ||
    lacks "$completion: its options are not those of --help (< --help, > completion):
$(diff <(echo "$help_options") <(echo "$completion_options") | grep '^[<>]')"

  version=$("$program" --version | awk '{ print $2 }')
  released=$(grep -oE -m1 '<release version="[^"]*"' "$metainfo" | cut -d'"' -f2)
  [ "$version" = "$released" ] || lacks "$metainfo: newest release $released, program $version"
  entry=$(sed -nE '1s/^jiajiemi \(([^)]*)\) .*/\1/p' "$changelog")
  [ "$version" = "$entry" ] || lacks "$changelog: newest entry ${entry:-unreadable}, program $version"
  [ "$fail" = 0 ] && echo "docs: the man pages, the completion, the metainfo and the changelog match jiajiemi-cli $version"
else
  # The names the help quotes (windows, dialogs) are in both pages.
  while read -r name; do
    LC_ALL=C grep -q $'[\x80-\xff]' <<<"$name" || continue
    for p in "$page" "$page_zh"; do
      grep -qF -- "$name" <(text_of "$p") || lacks "$p lacks $name, which --help names"
    done
  done < <(grep -oE '“[^”]+”' <<<"$help" | sed -e 's/^“//' -e 's/”$//' | sort -u)
  [ "$fail" = 0 ] && echo "docs: the man pages match $($program --version)"
fi
exit "$fail"
