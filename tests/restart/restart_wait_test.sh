#!/usr/bin/env bash
# A packed launcher that waits for its program, under Wine, then a restart of the prefix.
# - Killed while it waits (a deployment tool's time limit): its requests stay, naming
#   every file in its work directory and the directory last, which stays, protected,
#   until the restart removes it.
# - Run to its end: while the program runs, every file and the directory are listed;
#   once it has ended, nothing of the run is in the delayed-move list or WinInit.Ini.
#   Then a link with the freed short name of its work directory is planted, pointing to
#   a folder that holds files of the payload's names: the restart must delete none.
# - Every request refused by the delayed move, so that each takes WinInit.Ini, and a
#   damaged later row: the run ends with the damaged payload's code and leaves no line.
# Usage: restart_wait_test.sh TOOLS PREFIX WORK HELPER PAYLOAD LAUNCHER PACK
set -euo pipefail
source "$(dirname "$0")/restart_common.sh"
launcher_test_begin "$@"

use_temp_folder 'stagelift-wait-temp'
marker=$prefix/drive_c/stagelift-wait-started.txt
release=$prefix/drive_c/stagelift-wait-release
victim=$prefix/drive_c/stagelift-victim
rm -rf "$marker" "$release" "$victim"

names=("readme.txt" "helper.dll" "setup.exe")
mkdir "$work/payload"
printf 'read me\r\n' >"$work/payload/readme.txt"
head -c 3000 /dev/urandom >"$work/payload/helper.dll"
cp "$payload" "$work/payload/setup.exe"
files=()
for name in "${names[@]}"; do files+=("$work/payload/$name"); done
"$pack" -o "$work/Installer.exe" --launcher "$launcher" --wait "${files[@]}" >"$work/pack.log" 2>&1 ||
  fail "stagelift-pack failed: $(cat "$work/pack.log")"

run_wine "$helper" pending || fail "cannot read the delayed-move list: $(cat "$last_log")"
[ ! -s "$last_log" ] || fail "requests are pending before the launcher ran: $(cat "$last_log")"

work_directories() {
  find "$temp_unix" -mindepth 1 -maxdepth 1 -name 'Quenvarl Installer Bootstrap - *' -printf '%f\n' |
    sort
}
wait_for_marker() {
  for _ in $(seq 300); do
    [ -f "$marker" ] && return 0
    sleep 0.1
  done
  fail "the launcher did not start the stored program"
}
# The delayed-move list's requests that name the work directory $1 (its long name) or a
# path in it, as "short form|target" lines, in the list's order.
pending_in() {
  run_wine "$helper" pending || fail "cannot read the delayed-move list: $(cat "$last_log")"
  tr -d '\r' <"$last_log" | awk -F'|' -v dir="$temp_win\\$1" \
    'index($3, dir) == 1 { print $1 "|" $2 }'
}
# Checks that the list names exactly the run's files and then its directory, by the short
# forms; sets short_dir to the directory's short form.
expect_all_listed() {
  local lines
  mapfile -t lines < <(pending_in "$1")
  [ ${#lines[@]} -eq 4 ] || fail "expected 4 requests for $1, found: ${lines[*]}"
  short_dir=${lines[3]%|}
  short_dir=${short_dir#\\??\\}
  [[ $short_dir == *\\ ]] || fail "the last request is not the directory's: ${lines[3]}"
  for i in 0 1 2; do
    [ "${lines[i]}" = "\\??\\$short_dir${names[i]}|" ] ||
      fail "request $((i + 1)) is ${lines[i]}, expected the deletion of $short_dir${names[i]}"
  done
}

# Killed while it waits.
wine "$work/Installer.exe" >"$work/killed.log" 2>&1 </dev/null &
killed_pid=$!
wait_for_marker
killed_name=$(work_directories)
[ "$(printf '%s\n' "$killed_name" | grep -c .)" -eq 1 ] || fail "expected one work directory"
run_wine "$helper" kill Installer.exe || fail "cannot end the launcher: $(cat "$last_log")"
wait "$killed_pid" || true
expect_all_listed "$killed_name"
touch "$release"
run_wine "$helper" wait-exit setup.exe || fail "$(cat "$last_log")"
rm -f "$marker" "$release"
[ -d "$temp_unix/$killed_name" ] || fail "the killed launcher's work directory is gone"
echo "a killed launcher leaves its protected directory scheduled: $short_dir"

# Run to its end.
wine "$work/Installer.exe" >"$work/waited.log" 2>&1 </dev/null &
waited_pid=$!
wait_for_marker
waited_name=$(comm -13 <(printf '%s\n' "$killed_name") <(work_directories))
[ "$(printf '%s\n' "$waited_name" | grep -c .)" -eq 1 ] || fail "expected one new work directory"
expect_all_listed "$waited_name"
freed_short=$short_dir
touch "$release"
status=0
wait "$waited_pid" || status=$?
[ "$status" -eq 42 ] || fail "the launcher ended with $status, not its program's 42"
rm -f "$marker" "$release"
[ ! -e "$temp_unix/$waited_name" ] || fail "the work directory is still there"
[ -z "$(pending_in "$waited_name")" ] || fail "requests of the run stay: $(pending_in "$waited_name")"
run_wine "$helper" pending
! grep -qiF "$freed_short" "$last_log" || fail "a request names the freed short form: $(cat "$last_log")"
[ -z "$(ini_file)" ] || fail "WinInit.Ini was written although the delayed move took every request"
echo "nothing of the run is left for the restart; its short form was $freed_short"

# The redirection: a link with the freed short name, to a folder of the payload's names.
short_name=${freed_short%\\}
short_name=${short_name##*\\}
mkdir "$victim"
for name in "${names[@]}"; do printf 'victim\n' >"$victim/$name"; done
ln -s "$victim" "$temp_unix/$short_name"

# Every request through WinInit.Ini, and a damaged later row.
python3 - "$pack" "$work/payload" "$work/Damaged.exe" "$launcher" <<'PY' || fail "cannot damage a row"
import json, subprocess, sys
pack, payload, out, launcher = sys.argv[1:]
subprocess.run([pack, "-o", out, "--launcher", launcher, "--wait", f"{payload}/readme.txt",
                f"{payload}/helper.dll", f"{payload}/setup.exe"], check=True,
               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
listing = json.loads(subprocess.run([pack, "list", "--json", out], check=True,
                                    capture_output=True).stdout)
row = listing["rows"][1]
with open(out, "r+b") as f:
    f.seek(row["offset"] + row["storedSize"] - 1)
    last = f.read(1)[0]
    f.seek(-1, 1)
    f.write(bytes([last ^ 1]))
PY
# Without a display the failure box returns at once, as no one would click it here.
DISPLAY='' run_wine "$helper" refuse-list "Z:${work//\//\\}\\Damaged.exe" ||
  fail "the damaged launcher did not run with the delayed move refused: $(cat "$last_log")"
code=$(tr -d '\r\n' <"$last_log")
[ "$code" = 1392 ] || fail "the damaged launcher ended with $code, not 1392"
[ "$(work_directories)" = "$killed_name" ] || fail "the damaged run left its work directory"
ini=$(ini_file)
[ -n "$ini" ] || fail "there is no WinInit.Ini: the run's requests did not take it"
! grep -qiF "$temp_win" "$ini" || fail "WinInit.Ini keeps lines of the run: $(cat "$ini")"
temp_short="${freed_short%\\*\\}\\"
! grep -qiF "NUL=$temp_short" "$ini" || fail "WinInit.Ini keeps lines of the run: $(cat "$ini")"
echo "the damaged run through WinInit.Ini left no line"

restart_prefix

for name in "${names[@]}"; do
  [ "$(cat "$victim/$name" 2>/dev/null)" = victim ] ||
    fail "the restart deleted $name in the folder the planted link points to"
done
[ ! -e "$temp_unix/$killed_name" ] || fail "the killed launcher's work directory stayed after the restart"
rm -rf "$victim" "$temp_unix/$short_name"
echo "PASS"
