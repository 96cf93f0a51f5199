#!/usr/bin/env bash
# Requests written to WinInit.Ini through the fallback, then a restart of the prefix:
# the section lists the directory first and the files from the last to the first, and
# after the restart the files are gone.
# Usage: restart_ini_test.sh TOOLS PREFIX WORK HELPER
set -euo pipefail
source "$(dirname "$0")/restart_common.sh"
restart_begin "$1" "$2" "$3"
helper=$4

dir_win='C:\stagelift restart ini\'
dir_unix="$prefix/drive_c/stagelift restart ini"
names=("first.txt" "second file.dat" "third.bin")
rm -rf "$dir_unix"
[ -z "$(ini_file)" ] || fail "WinInit.Ini is there before the test"

run_wine "$helper" ini "$dir_win" "${names[@]}" ||
  fail "the helper did not write every request: $(cat "$last_log")"

ini=$(ini_file)
[ -n "$ini" ] || fail "no WinInit.Ini was written"
{
  printf '[Rename]\r\n'
  printf 'NUL=%s\r\n' "$dir_win"
  for ((i = ${#names[@]} - 1; i >= 0; i--)); do
    printf 'NUL=%s%s\r\n' "$dir_win" "${names[i]}"
  done
} >"$work/expected.ini"
cmp "$work/expected.ini" "$ini" || {
  echo "expected:"; cat -A "$work/expected.ini"; echo "found:"; cat -A "$ini"
  fail "WinInit.Ini does not hold the directory's line, then the files' last to first"
}
for name in "${names[@]}"; do
  [ -f "$dir_unix/$name" ] || fail "$name is gone before the restart"
done

restart_prefix

for name in "${names[@]}"; do
  [ ! -e "$dir_unix/$name" ] || fail "$name is still there after the restart"
done
# Reported, not required: what the platform does with a directory's line and with the
# file itself is its own affair.
if [ -d "$dir_unix" ]; then
  echo "after the restart: the files are gone; the directory stays (the restart deletes only files listed in WinInit.Ini)"
else
  echo "after the restart: the files and the directory are gone"
fi
if [ -n "$(ini_file)" ]; then
  echo "WinInit.Ini is still there"
else
  echo "WinInit.Ini is gone: $(find "$prefix/drive_c/windows" -maxdepth 1 -iname 'wininit.*' -printf '%f ')"
fi
rm -rf "$dir_unix"
echo "PASS"
