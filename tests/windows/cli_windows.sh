#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# jiajiemi-cli.exe used as a Windows user would: every command on one file, a run of many
# files, the wildcards it expands itself, a run ended or stopped part way, and its help; each
# with the messages and exit codes it gives on Linux.
#   cli_windows.sh WINDOWS_CLI CONSOLE_EVENT [EMULATOR...]
# WINDOWS_CLI runs through EMULATOR (wine) when one is given, from inside a work folder and
# with names relative to it, as typed at a Windows prompt; CONSOLE_EVENT (console_event.cpp)
# sends it the console's events.
# shellcheck disable=SC1111 # the messages' “” are theirs
set -euo pipefail
windows_cli=$1
console_event=$2
shift 2
emulator=("$@")

work=$(mktemp -d)
running=""
trap '[ -z "$running" ] || kill -KILL "$running" 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
exec </dev/null  # no prompt waits for a terminal: passwords come from files or pipes
fail=0
ok() { echo "ok: $1"; }
failed() {
  echo "FAILED: $1" >&2
  fail=1
}

# has_lines TEXT PATTERNS: each line of PATTERNS, a glob, matches a line of TEXT (the lines
# of many files come in the order they are done).
has_lines() {
  local pattern line found
  while IFS= read -r pattern; do
    found=""
    while IFS= read -r line; do
      # shellcheck disable=SC2053 # a glob
      if [[ $line == $pattern ]]; then found=yes && break; fi
    done <<<"$1"
    [ -n "$found" ] || return 1
  done <<<"$2"
}
# expect WHAT CODE PATTERNS ARG...: the .exe, given ARG..., exits with CODE, and has_lines
# PATTERNS in what it printed where that goes: standard output for a success and for the
# lines of many files (codes 0 and 11), standard error for the other errors.
expect() {
  local what=$1 code=$2 pattern=$3 got=0 text
  shift 3
  "${emulator[@]}" "$windows_cli" "$@" >"$work/out.txt" 2>"$work/err.txt" || got=$?
  if [ "$code" = 0 ] || [ "$code" = 11 ]; then text=$(cat "$work/out.txt"); else text=$(cat "$work/err.txt"); fi
  if [ "$got" = "$code" ] && has_lines "$text" "$pattern"; then
    ok "$what"
  else
    failed "$what: exit $got (expected $code), output:"
    sed 's/^/  | /' "$work/out.txt" "$work/err.txt" >&2
  fi
}
check() {  # check WHAT COMMAND...: COMMAND succeeds
  if "${@:2}"; then ok "$1"; else failed "$1"; fi
}
same() {  # same WHAT EXPECTED ACTUAL: the files hold the same bytes
  if cmp -s -- "$2" "$3"; then ok "$1"; else failed "$1: $3 differs from $2"; fi
}
absent() {  # absent WHAT NAME...: none of the names exists
  local name
  for name in "${@:2}"; do
    if [ -e "$name" ]; then
      failed "$1: $name was left"
      return
    fi
  done
  ok "$1"
}
magic() { [ "$(head -c 4 -- "$1" | od -An -tx1 | tr -d ' ')" = 09506445 ]; }
flip_byte() { perl -e 'open my $f, "+<", $ARGV[0] or die; seek $f, $ARGV[1], 0; read $f, my $b, 1;
                       seek $f, $ARGV[1], 0; print $f chr(ord($b) ^ 1)' "$1" "$2"; }
# The attributes cmd's attrib shows for a file (a Windows name), e.g. "A   H".
attributes() { "${emulator[@]}" cmd /c attrib "$1" | tr -d '\r' | cut -c1-12; }

# 1. One file: a Chinese name with spaces and an apostrophe; passwords from UTF-8 files, one
#    as Notepad saves it (a byte-order mark, CR LF), and from a pipe.
name="张三's 季度 报告.txt"
head -c 30000 /dev/urandom >"$name"
printf '密码 2026\n' >pw.txt
printf '\xef\xbb\xbf密码 2026\n' >pw-bom.txt
printf '\xef\xbb\xbf新 密码\r\n' >new-pw.txt
expect "encrypt, password file" 0 "创建加密文件“?:*$name.e”成功！" encrypt "$name" "$name.e" --password-file pw.txt
cp -- "$name.e" first.e
expect "verify, password file with a byte-order mark" 0 "加密文件“$name.e”完好，密码正确！" \
  verify "$name.e" --password-file pw-bom.txt
expect "decrypt, password piped in" 0 "创建解密文件“?:*back 1.txt”成功！" decrypt "$name.e" "back 1.txt" < <(printf '密码 2026\n')
same "decrypt gives the content back" "$name" "back 1.txt"
expect "decrypt onto an existing file" 7 "目标文件“back 1.txt”已存在，如需覆盖请加 --force！" \
  decrypt "$name.e" "back 1.txt" --password-file pw.txt
expect "decrypt, wrong password" 5 "不正确的密码！" decrypt "$name.e" wrong.txt < <(printf '密码 2025\n')
expect "verify, wrong password" 5 "不正确的密码！" verify "$name.e" < <(printf '密码\n')
expect "rekey, password files" 0 "更改文件“$name.e”的密码成功！" \
  rekey "$name.e" --password-file pw-bom.txt --new-password-file new-pw.txt
expect "verify, the old password after rekey" 5 "不正确的密码！" verify "$name.e" --password-file pw.txt
expect "encrypt under the new password" 0 "创建加密文件“?:*fresh.e”成功！" encrypt "$name" fresh.e --password-file new-pw.txt
same "rekey gives what encrypt gives under the new password" fresh.e "$name.e"
expect "decrypt, new password piped in" 0 "创建解密文件“?:*back 2.txt”成功！" decrypt "$name.e" "back 2.txt" < <(printf '新 密码\n')
same "decrypt after rekey gives the content back" "$name" "back 2.txt"
expect "rekey, both passwords piped in" 0 "更改文件“$name.e”的密码成功！" rekey "$name.e" < <(printf '新 密码\n密码 2026\n')
same "rekey back gives the first file again" first.e "$name.e"
cp -- "$name.e" "坏 的.e"
flip_byte "坏 的.e" 5000
expect "decrypt, a damaged file" 6 "文件已经被非法篡改！" decrypt "坏 的.e" damaged.txt --password-file pw.txt
expect "verify, a damaged file" 6 "文件已经被非法篡改！" verify "坏 的.e" --password-file pw.txt
expect "decrypt, a plain file" 4 "指定文件不是加密文件！" decrypt "$name" plain.txt --password-file pw.txt
expect "encrypt, no such file" 2 "指定文件不存在！" encrypt "无此 文件.txt" none.e --password-file pw.txt
absent "failed commands leave no file" wrong.txt damaged.txt plain.txt none.e

# 2. Many files: in place over a folder of plain files, a protected one (known by its content,
#    not its name) and a subfolder, keeping times and the hidden attribute; then to another
#    folder, with one damaged file among them.
mkdir -p batch/sub
head -c 200000 /dev/urandom >"batch/照片 一.jpg"
printf 'notes\n' >"batch/it's.txt"
printf 'hidden\n' >batch/hidden.txt
head -c 5000 /dev/urandom >"batch/sub/深 层.bin"
: >batch/sub/empty.txt
cp -a batch expected
cp -- "$name.e" batch/已加密.doc
cp -- "$name" expected/已加密.doc
touch -d '2020-01-02 03:04:05.1234567' batch/*.* batch/sub/*
stat -c '%n %y' batch/*.* batch/sub/* >times-before.txt
hidden_checked=yes
"${emulator[@]}" cmd /c attrib +h 'batch\hidden.txt' >/dev/null 2>&1 || true
if [[ $(attributes 'batch\hidden.txt') != *H* ]]; then
  hidden_checked=""
  echo "skipped: the hidden attribute: attrib +h did not give a file the attribute here"
fi
expect "encrypt --in-place -r" 0 \
  $'创建加密文件“batch/sub/深 层.bin”成功！\n跳过“batch/已加密.doc”：已是加密文件\n完成：成功 5，跳过 1，失败 0' \
  encrypt --in-place -r batch --password-file pw.txt
all_protected=yes
for f in batch/*.* batch/sub/*; do magic "$f" || all_protected=""; done
if [ -n "$all_protected" ]; then ok "every file is protected in place"; else failed "a file is not protected in place"; fi
same "the protected file was skipped" "$name.e" batch/已加密.doc
stat -c '%n %y' batch/*.* batch/sub/* >times-after.txt
same "in place keeps the modification times" times-before.txt times-after.txt
if [ -n "$hidden_checked" ]; then
  if [[ $(attributes 'batch\hidden.txt') == *H* ]]; then ok "in place keeps the hidden attribute"; else
    failed "in place lost the hidden attribute"
  fi
fi
cp -- "batch/照片 一.jpg" "batch/坏 的.jpg"
flip_byte "batch/坏 的.jpg" 100000
expect "decrypt --out-dir -r --jobs 2, one file damaged" 11 \
  $'batch/坏 的.jpg：文件已经被非法篡改！\n完成：成功 6，跳过 0，失败 1' \
  decrypt --out-dir out -r batch --jobs 2 --password-file pw.txt
if diff -r expected out >/dev/null; then ok "the others are decrypted, the damaged one is not"; else
  failed "the out folder differs from the files protected:"
  diff -r expected out >&2 || true
fi

# 3. Wildcards, quoted here as a Windows prompt would pass them: the .exe expands them, without
#    case, beside a name or after a folder written with a backslash.
mkdir wild
printf one >"wild/x 一.txt"
printf two >wild/y.TXT
printf three >wild/z.bin
cp -a wild wild-before
cd wild
expect "encrypt --in-place '*.txt'" 0 $'创建加密文件“x 一.txt”成功！\n创建加密文件“y.TXT”成功！\n完成：成功 2，跳过 0，失败 0' \
  encrypt --in-place '*.txt' --password-file ../pw.txt
cd ..
if magic "wild/x 一.txt" && magic wild/y.TXT; then ok "the files matched are protected"; else
  failed "a file matched is not protected"
fi
same "a file not matched is left alone" wild-before/z.bin wild/z.bin
expect "decrypt --in-place 'wild\\*.TXT'" 0 "完成：成功 2，跳过 0，失败 0" \
  decrypt --in-place 'wild\*.TXT' --password-file pw.txt
if diff -r wild-before wild >/dev/null; then ok "the files matched are decrypted"; else failed "wild differs after decrypt"; fi
expect "a pattern matching nothing" 11 $'[*].none：指定文件不存在！\n完成：成功 0，跳过 0，失败 1' \
  encrypt --in-place '*.none' --password-file pw.txt

# 4. Work ended part way, once the temporary file is there, leaves nothing half-done and
#    exits as on Linux (128 plus the signal that means the same). SIGKILL (as
#    TerminateProcess) leaves nothing, the temporary file being deleted as its handle closes.
#    SIGINT, which wine gives the program as a console Ctrl-C, and Ctrl-Break end one file
#    with 130 and 131 and stop a run of many with its summary, leaving the file as it was.
#    The console's window closed (129), log-off and shut-down (143) end a run of many too:
#    the console is going away.
#    WAY CODE DESTINATION ARGUMENTS: WAY is a signal (upper case) sent to the process, or an
#    event console_event sends it; CODE the exit code, or - where the kill gives none.
head -c 600M /dev/urandom >big.bin
stat -c '%i %s %y' big.bin >big-before.txt
temporaries() { compgen -G '.big.*.jiajiemi-*' || true; }
stopped="已停止：成功 0，跳过 0，失败 0，未处理 1"
for row in "KILL - big.e encrypt big.bin big.e" "INT 130 big.e encrypt big.bin big.e" \
  "INT 130 - encrypt --in-place big.bin" "ctrl-break 131 big.e encrypt big.bin big.e" \
  "break 131 big.e encrypt big.bin big.e" "break 131 - encrypt --in-place big.bin" \
  "close 129 big.e encrypt big.bin big.e" "close 129 - encrypt --in-place big.bin" \
  "logoff 143 big.e encrypt big.bin big.e" "shutdown 143 big.e encrypt big.bin big.e"; do
  read -r way code destination args <<<"$row"
  # One left by a case before is reported there; it must not stand for this one's.
  for left in $(temporaries); do rm -f -- "$left"; done
  rm -f big.e
  got=0
  if [[ $way != [A-Z]* ]]; then
    what="$way, $args"
    # shellcheck disable=SC2086 # the arguments are words
    "${emulator[@]}" "$console_event" "$way" '.big.*.jiajiemi-*' "$windows_cli" $args --password-file pw.txt \
      >out.txt 2>err.txt || got=$?
    if [ "$way" = ctrl-break ] && [ "$got" = 122 ] && [ ${#emulator[@]} -gt 0 ]; then
      echo "skipped: $what: wine sends no Ctrl-Break to a process group ($(head -n 1 err.txt))"
      continue
    fi
    if [ "$got" = 121 ]; then
      failed "$what: no temporary file appeared"
      continue
    fi
  else
    what="SIG$way, $args"
    # shellcheck disable=SC2086 # the arguments are words
    "${emulator[@]}" "$windows_cli" $args --password-file pw.txt >out.txt 2>err.txt &
    running=$!
    for _ in $(seq 400); do
      [ -z "$(temporaries)" ] || break
      sleep 0.05
    done
    if [ -z "$(temporaries)" ]; then
      failed "$what: no temporary file appeared"
      kill -KILL "$running" 2>/dev/null || true
      wait "$running" 2>/dev/null || true
      running=""
      continue
    fi
    kill "-$way" "$running"
    { wait "$running"; } 2>/dev/null || got=$?  # no "Killed" line from bash
    running=""
    if [ "$way" = INT ] && [ "$got" = 0 ]; then
      echo "skipped: $what: wine did not give the program a Ctrl-C (it finished)"
      continue
    fi
  fi
  # The system removes a dead process's files as it notices its end.
  for _ in $(seq 100); do
    [ -n "$(temporaries)" ] || break
    sleep 0.05
  done
  if [ "$code" != - ] && [ "$got" != "$code" ]; then
    failed "$what: exit $got (expected $code)"
    sed 's/^/  | /' err.txt >&2
  elif [ "$code" != - ]; then
    ok "$what: exit $code"
  fi
  [ "$destination" = - ] || absent "$what: no destination" "$destination"
  check "$what: no temporary file left" [ -z "$(temporaries)" ]
  if [ "$destination" = - ]; then
    case $way in
      INT | break) check "$what: the run's summary" [ "$(cat out.txt)" = "$stopped" ] ;;
      # No stop that would tell what it did: Windows ends a process as its handler returns.
      *) check "$what: ended, not stopped" [ ! -s out.txt ] ;;
    esac
    stat -c '%i %s %y' big.bin >big-after.txt
    same "$what: the file is as it was" big-before.txt big-after.txt
  fi
done

# 5. Help (the manual page on Windows) and version.
expect "--help" 0 "*jiajiemi-cli - *" --help
expect "--version" 0 "jiajiemi-cli *" --version
exit "$fail"
