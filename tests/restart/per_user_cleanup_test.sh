#!/usr/bin/env bash
# Packed launchers run under Wine. With the rights to record deletions at restart (Wine
# runs everything as administrator) one leaves no RunOnce value. With both ways refused,
# as they are to a standard user, one whose vendor chose its work directory's name still
# extracts its files and starts its program, and leaves exactly one value under the
# user's RunOnce key, named by its work directory's path, whose command removes that
# directory. Then the prefix is restarted and the list carried out as a logon would: the
# work directory is gone with the file the program added and a link planted in it, the
# link's target is whole, and a directory named like it next to it is left alone.
# Usage: per_user_cleanup_test.sh TOOLS PREFIX WORK HELPER PAYLOAD LAUNCHER PACK
set -euo pipefail
source "$(dirname "$0")/restart_common.sh"
launcher_test_begin "$@"

# Characters that the command interpreter would act on outside double quotes.
use_temp_folder 'per-user a&b^c!d (x)'
marker=$prefix/drive_c/stagelift-logon-started.txt
link_target=$prefix/drive_c/per-user-link-target.txt
rm -rf "$marker" "$link_target"

mkdir "$work/payload"
cp "$payload" "$work/payload/logon_payload.exe"
printf 'read me\r\n' >"$work/payload/readme.txt"
"$pack" -o "$work/Installer.exe" --launcher "$launcher" "$work/payload/readme.txt" \
  "$work/payload/logon_payload.exe" >"$work/pack.log" 2>&1 ||
  fail "stagelift-pack failed: $(cat "$work/pack.log")"
vendor_prefix='Acme Setup (x) - '
"$pack" -o "$work/AcmeSetup.exe" --launcher "$launcher" --work-directory-name "$vendor_prefix" \
  "$work/payload/readme.txt" "$work/payload/logon_payload.exe" >"$work/pack.log" 2>&1 ||
  fail "stagelift-pack failed: $(cat "$work/pack.log")"
vendor_win="Z:${work//\//\\}\\AcmeSetup.exe"

run_once() {
  run_wine "$helper" run-once || fail "cannot read the RunOnce key: $(cat "$last_log")"
  tr -d '\r' <"$last_log"
}
work_directories() {
  find "$temp_unix" -mindepth 1 -maxdepth 1 \( -name 'Quenvarl Installer Bootstrap - *' \
    -o -name "$vendor_prefix*" \) -printf '%f\n' | sort
}
# Waits for the stored program's marker and for the program's end; the marker's text
# stays in $started.
wait_for_program() {
  for _ in $(seq 300); do
    [ -f "$marker" ] && break
    sleep 0.1
  done
  [ -f "$marker" ] || fail "the launcher did not start the stored program"
  run_wine "$helper" wait-exit logon_payload.exe || fail "$(cat "$last_log")"
  started=$(cat "$marker")
  rm -f "$marker"
}
# The one work directory in the temporary folder that is not in $1 (a listing).
new_work_directory() {
  local found
  found=$(comm -13 <(printf '%s' "$1") <(work_directories))
  [ "$(printf '%s' "$found" | grep -c .)" -eq 1 ] ||
    fail "expected one new work directory in $temp_unix, found: $found"
  printf '%s' "$found"
}

# A run stopped before its logon step leaves its value; this prefix is the tests' own.
run_once_key='HKCU\Software\Microsoft\Windows\CurrentVersion\RunOnce'
run_wine reg add "$run_once_key" /f && run_wine reg delete "$run_once_key" /va /f ||
  fail "cannot empty the RunOnce key: $(cat "$last_log")"
[ -z "$(run_once)" ] || fail "the RunOnce key is not empty: $(run_once)"

# The default: every request recorded, no value.
run_wine "$work/Installer.exe" || fail "the launcher's exit code is not 0: $(cat "$last_log")"
wait_for_program
first_name=$(new_work_directory "")
[ -z "$(run_once)" ] ||
  fail "a launcher whose requests were recorded left a RunOnce value: $(run_once)"
run_wine "$helper" pending || fail "cannot read the delayed-move list: $(cat "$last_log")"
grep -qF "$first_name" "$last_log" || fail "the first run's requests are not pending"

# A launcher that waits, with both ways refused: its work directory is recorded for the
# next logon before the wait, removed at once when its program has ended, and the value
# deleted with it, so that the logon runs nothing for it.
"$pack" -o "$work/AcmeWait.exe" --launcher "$launcher" --wait --work-directory-name "$vendor_prefix" \
  "$work/payload/readme.txt" "$work/payload/logon_payload.exe" >"$work/pack.log" 2>&1 ||
  fail "stagelift-pack failed: $(cat "$work/pack.log")"
listed=$(work_directories)
run_wine "$helper" refuse "Z:${work//\//\\}\\AcmeWait.exe" ||
  fail "the waiting launcher did not run with its requests refused: $(cat "$last_log")"
wait_for_program
[ "$(work_directories)" = "$listed" ] ||
  fail "the waiting launcher left its work directory: $(work_directories)"
[ -z "$(run_once)" ] || fail "the waiting launcher left a RunOnce value: $(run_once)"

# Both ways refused.
listed=$(work_directories)
run_wine "$helper" refuse "$vendor_win" ||
  fail "the launcher did not run with its requests refused: $(cat "$last_log")"
wait_for_program
[[ $started == *" --path=\"$vendor_win\"" ]] || fail "the program was started as: $started"
work_name=$(new_work_directory "$listed")
[[ $work_name == "$vendor_prefix"* ]] || fail "the work directory $work_name is not the vendor's"
work_dir=$temp_unix/$work_name
for name in readme.txt logon_payload.exe "added by the program.txt"; do
  [ -f "$work_dir/$name" ] || fail "$name is not in the work directory"
done
run_wine "$helper" pending || fail "cannot read the delayed-move list: $(cat "$last_log")"
! grep -qF "$work_name" "$last_log" || fail "a refused request is pending: $(cat "$last_log")"
[ -z "$(ini_file)" ] || fail "WinInit.Ini was written although it could not be opened"

added=$(run_once)
expected="$temp_win\\$work_name|REG_SZ|\"C:\\windows\\system32\\cmd.exe\" /d /v:off /c rd /s /q \"$temp_win\\$work_name\""
[ "$added" = "$expected" ] || {
  printf 'expected: %s\nfound:    %s\n' "$expected" "$added"
  fail "the refused run did not leave exactly one value that removes its work directory"
}
echo "recorded for the next logon: $added"

# What a logon must not reach: a file outside, hard-linked into the work directory, and
# a directory whose name begins with the work directory's. A symbolic link cannot stand
# in here: Wine makes no junctions, its CreateSymbolicLinkA makes nothing, and its own
# command interpreter and file deletion act on a Unix link's target.
printf 'whole\n' >"$link_target"
ln "$link_target" "$work_dir/planted link.txt"
sibling=$temp_unix/${work_name}0
mkdir "$sibling"
printf 'keep\n' >"$sibling/keep.txt"

restart_prefix
# One server again from here to the end, so that every step sees the registry as the last
# one left it.
wineserver -p60 </dev/null >/dev/null 2>&1
if [ -n "$(run_once)" ]; then
  echo "Wine's restart leaves the user's RunOnce list alone: it is carried out as a logon would"
  [ -d "$work_dir" ] || fail "the work directory went at the restart, its value stayed"
  run_wine "$helper" logon || fail "the logon's commands failed: $(cat "$last_log")"
else
  echo "Wine's restart carried out the user's RunOnce list"
fi

[ ! -e "$work_dir" ] || fail "the work directory is still there: $(ls -A "$work_dir")"
[ "$(cat "$link_target")" = whole ] || fail "the link's target was changed"
[ "$(cat "$sibling/keep.txt")" = keep ] || fail "the directory next to it was touched"
[ -z "$(run_once)" ] || fail "a RunOnce value is left: $(run_once)"
rm -rf "$temp_unix" "$link_target"
echo "PASS"
