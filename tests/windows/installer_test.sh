#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The setup and the zip as a Windows user meets them: a silent install for all users and one
# for the current user, each checked for its files, its Start menu shortcut, Explorer's menu
# and its entry in Apps & features, the installed jiajiemi-cli.exe run once, then the silent
# uninstall as Apps & features starts it, which must leave everything as it was except a file
# the user put into the folder; and the zip's contents, whose program runs.
#   installer_test.sh SETUP ZIP WINDOW_EXE CLI_EXE EMULATOR...
# WINDOW_EXE and CLI_EXE are the programs just built: the packages must hold these. Runs in
# the wine prefix of $WINEPREFIX (scripts/test-windows makes a fresh one), or in one of its
# own when none is given.
set -euo pipefail
setup=$1 zip_file=$2 window_exe=$3 cli_exe=$4
shift 4
emulator=("$@")
if [ ! -e "$setup" ] || [ ! -e "$zip_file" ]; then
  echo "skipped: $setup or $zip_file is missing; scripts/build-windows makes them"
  exit 77
fi
version=$(basename "$setup")
version=${version#jiajiemi-}
version=${version%-setup.exe}

work=$(mktemp -d)
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=yes
  export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  wineserver -w
  (wineserver -p </dev/null >/dev/null 2>&1)
fi
# No menu entries on the Linux desktop for the shortcut that the setup makes.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:+$WINEDLLOVERRIDES;}winemenubuilder.exe=d"
cd "$work"
exec </dev/null
fail=0
ok() { echo "ok: $1"; }
failed() {
  echo "FAILED: $1" >&2
  fail=1
}
check() {  # check WHAT COMMAND...: COMMAND succeeds
  if "${@:2}"; then ok "$1"; else failed "$1"; fi
}
same_text() {  # same_text WHAT EXPECTED ACTUAL
  if [ "$2" = "$3" ]; then
    ok "$1"
  else
    failed "$1:"
    diff <(echo "$2") <(echo "$3") | sed 's/^/  | /' >&2
  fi
}
# Wine's output always goes to a file: a pipe from wine can keep the shell waiting.
in_wine() { "${emulator[@]}" "$@" >"$work/wine-out.txt" 2>&1; }
windows_value() {  # windows_value %NAME%: what cmd makes of it
  in_wine cmd /c echo "$1"
  tr -d '\r' <"$work/wine-out.txt"
}
unix_path() {  # unix_path WINDOWS_PATH
  in_wine winepath -u "$1"
  tr -d '\r' <"$work/wine-out.txt"
}
# The key and everything under it as reg export writes it (UTF-16, where reg query would
# print ?? for Chinese), in UTF-8 without its first line; "absent" when there is no such key.
exported() {
  rm -f "$work/key.reg"
  if in_wine reg export "$1" 'key.reg' /y && [ -e "$work/key.reg" ]; then
    iconv -f UTF-16 -t UTF-8 "$work/key.reg" | tr -d '\r' | tail -n +2
  else
    echo absent
  fi
}
reg_text() { printf '%s' "$1" | sed -e 's/\\/\\\\/g' -e 's/"/\\"/g'; }  # a string as .reg writes it

local_app_data=$(windows_value '%LOCALAPPDATA%')
program_files=$(windows_value '%ProgramFiles%')
users_start_menu="$(windows_value '%APPDATA%')\\Microsoft\\Windows\\Start Menu\\Programs"
common_start_menu="$(windows_value '%ProgramData%')\\Microsoft\\Windows\\Start Menu\\Programs"
menu_key='Software\Classes\*\shell\jiajiemi'
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\jiajiemi'
# What the uninstall must leave as it found it: the keys above ours, in both roots.
watched_keys=('HKLM\Software\Classes\*' 'HKCU\Software\Classes\*'
              'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall'
              'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall')
watched() { local key; for key in "${watched_keys[@]}"; do echo "[$key]" && exported "$key"; done; }

# What a run cut short may have left in a prefix used again.
remove_leftovers() {
  for root in HKLM HKCU; do
    in_wine reg delete "$root\\$menu_key" /f || true
    in_wine reg delete "$root\\$uninstall_key" /f || true
  done
  # Their parents when empty, as the uninstaller leaves them.
  local key
  for key in 'HKCU\Software\Classes\*\shell' 'HKCU\Software\Classes\*' 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall'; do
    if [ "$(exported "$key")" = "$(printf '\n[%s]' "${key/HKCU/HKEY_CURRENT_USER}")" ]; then
      in_wine reg delete "$key" /f || true
    fi
  done
  for folder in "$program_files\\jiajiemi" "$local_app_data\\Programs\\jiajiemi" \
                "$users_start_menu\\加解密工具.lnk" "$common_start_menu\\加解密工具.lnk"; do
    rm -rf -- "$(unix_path "$folder")"
  done
}
# shellcheck disable=SC2317 # run by the trap
finish() {
  remove_leftovers || true
  [ -z "$own_prefix" ] || wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
remove_leftovers

# The programs for every case: a file protected and opened again by the installed CLI.
head -c 100000 /dev/urandom >plain.bin
printf '密码 2026\n' >pw.txt

# install_round MODE ROOT INSTDIR START_MENU USER_FILE: /S MODE installs into INSTDIR with
# its keys under ROOT; USER_FILE (or "") is put into the folder before the uninstall.
install_round() {
  local mode=$1 root=$2 instdir=$3 start_menu=$4 user_file=$5 other_root
  local folder shortcut before started
  [ "$root" = HKLM ] && other_root=HKCU || other_root=HKLM
  local long_root=HKEY_LOCAL_MACHINE
  [ "$root" = HKLM ] || long_root=HKEY_CURRENT_USER
  folder=$(unix_path "$instdir")
  shortcut=$(unix_path "$start_menu\\加解密工具.lnk")
  before=$(watched)

  started=$SECONDS
  if in_wine "$setup" /S "$mode"; then ok "$mode: the setup succeeds"; else failed "$mode: the setup exits $?"; fi
  echo "$mode: installing took $((SECONDS - started)) s"
  same_text "$mode: the files in $instdir" "$(printf '%s\n' LICENSE.txt README.txt jiajiemi-cli.exe jiajiemi.exe uninstall.exe)" \
    "$(cd "$folder" 2>/dev/null && LC_ALL=C ls)"
  check "$mode: jiajiemi.exe is the one built" cmp -s "$window_exe" "$folder/jiajiemi.exe"
  check "$mode: jiajiemi-cli.exe is the one built" cmp -s "$cli_exe" "$folder/jiajiemi-cli.exe"
  check "$mode: the licence" grep -q 'MIT License' "$folder/LICENSE.txt"
  check "$mode: the read-me names the version" grep -q "jiajiemi) $version for Windows" "$folder/README.txt"
  # The link names its target; its path is in the link's ANSI part.
  check "$mode: the Start menu shortcut 加解密工具 starts jiajiemi.exe" \
    grep -qaF "$instdir\\jiajiemi.exe" <(tr -d '\000' <"$shortcut" 2>/dev/null)

  local exe
  exe=$(reg_text "\"$instdir\\jiajiemi.exe\"")
  same_text "$mode: Explorer's menu for every file" "
[$long_root\\$menu_key]
\"MUIVerb\"=\"加解密工具\"
\"MultiSelectModel\"=\"Player\"
\"SubCommands\"=\"\"

[$long_root\\$menu_key\\shell]

[$long_root\\$menu_key\\shell\\1-encrypt-or-decrypt]
\"MUIVerb\"=\"加密或解密…\"
\"MultiSelectModel\"=\"Player\"

[$long_root\\$menu_key\\shell\\1-encrypt-or-decrypt\\command]
@=\"$exe \\\"%1\\\"\"

[$long_root\\$menu_key\\shell\\2-change-password]
\"MUIVerb\"=\"更改密码…\"
\"MultiSelectModel\"=\"Player\"

[$long_root\\$menu_key\\shell\\2-change-password\\command]
@=\"$exe --change-password \\\"%1\\\"\"" "$(exported "$root\\$menu_key")"

  local entry size expected_size
  entry=$(exported "$root\\$uninstall_key")
  size=$(sed -n 's/^"EstimatedSize"=dword:\([0-9a-f]*\)$/\1/p' <<<"$entry")
  size=$((16#${size:-0}))
  expected_size=$(($(cat "$folder"/* 2>/dev/null | wc -c) / 1024))
  check "$mode: the estimated size, $size KiB, is the folder's, $expected_size KiB" \
    test "$size" -ge $((expected_size - 5)) -a "$size" -le $((expected_size + 5))
  same_text "$mode: the entry in Apps & features" "
[$long_root\\$uninstall_key]
\"DisplayName\"=\"加解密工具\"
\"DisplayVersion\"=\"$version\"
\"InstallLocation\"=\"$(reg_text "$instdir")\"
\"NoModify\"=dword:00000001
\"NoRepair\"=dword:00000001
\"Publisher\"=\"jiajiemi developers\"
\"QuietUninstallString\"=\"$(reg_text "\"$instdir\\uninstall.exe\" /S")\"
\"UninstallString\"=\"$(reg_text "\"$instdir\\uninstall.exe\"")\"" "$(grep -v '^"EstimatedSize"' <<<"$entry")"
  same_text "$mode: nothing under $other_root" "absent
absent" "$(exported "$other_root\\$menu_key"; exported "$other_root\\$uninstall_key")"

  # The installed CLI, run by its Windows path as a shortcut would.
  if in_wine "$instdir\\jiajiemi-cli.exe" encrypt plain.bin protected.bin --password-file pw.txt &&
    in_wine "$instdir\\jiajiemi-cli.exe" decrypt protected.bin back.bin --password-file pw.txt &&
    cmp -s plain.bin back.bin; then
    ok "$mode: the installed jiajiemi-cli.exe encrypts and decrypts"
  else
    failed "$mode: the installed jiajiemi-cli.exe: $(cat "$work/wine-out.txt")"
  fi
  rm -f protected.bin back.bin

  [ -z "$user_file" ] || echo '我的笔记' >"$folder/$user_file"
  # The uninstall as Apps & features starts it: its quiet command line, as written. The
  # uninstaller copies itself to %TEMP%, starts the copy and returns; the copy removes the
  # uninstaller last, and the folder after it.
  local quiet
  quiet=$(sed -n 's/^"QuietUninstallString"="\\"\(.*\)\\" \/S"$/\1/p' <<<"$entry" | sed 's/\\\\/\\/g')
  started=$SECONDS
  if in_wine "$quiet" /S; then ok "$mode: the uninstaller starts"; else failed "$mode: the uninstaller exits $?"; fi
  local waited=0
  while { [ -e "$folder/uninstall.exe" ] || { [ -z "$user_file" ] && [ -e "$folder" ]; }; } && [ "$waited" -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  echo "$mode: uninstalling took $((SECONDS - started)) s"
  if [ -z "$user_file" ]; then
    check "$mode: the folder is gone" test ! -e "$folder"
  else
    same_text "$mode: the folder keeps the user's file alone" "$user_file" "$(cd "$folder" 2>/dev/null && ls)"
    rm -rf -- "$folder"
  fi
  check "$mode: the shortcut is gone" test ! -e "$shortcut"
  same_text "$mode: the menu and the entry are gone" "absent
absent" "$(exported "$root\\$menu_key"; exported "$root\\$uninstall_key")"
  same_text "$mode: every other key as before" "$before" "$(watched)"
}

install_round /AllUsers HKLM "$program_files\\jiajiemi" "$common_start_menu" ""
install_round /CurrentUser HKCU "$local_app_data\\Programs\\jiajiemi" "$users_start_menu" '我的笔记.txt'

# The zip: one folder with the four files, whose programs are the ones built and run.
name="jiajiemi-$version"
same_text "the zip's contents" "$(printf '%s\n' "$name/" "$name/LICENSE.txt" "$name/README.txt" "$name/jiajiemi-cli.exe" "$name/jiajiemi.exe")" \
  "$(unzip -Z1 "$zip_file" | LC_ALL=C sort)"
unzip -q "$zip_file" -d unpacked
check "the zip's jiajiemi.exe is the one built" cmp -s "$window_exe" "unpacked/$name/jiajiemi.exe"
check "the zip's jiajiemi-cli.exe is the one built" cmp -s "$cli_exe" "unpacked/$name/jiajiemi-cli.exe"
if in_wine "unpacked/$name/jiajiemi-cli.exe" --version && grep -q "jiajiemi-cli $version" "$work/wine-out.txt"; then
  ok "the zip's jiajiemi-cli.exe runs where it was unpacked"
else
  failed "the zip's jiajiemi-cli.exe --version: $(cat "$work/wine-out.txt")"
fi
exit "$fail"
