#!/usr/bin/env bash
# A packed launcher run under Wine, then a restart of the prefix. The launcher lists
# every file it extracts in extraction order, under the work directory's short form, and
# the work directory last; WinInit.Ini is not touched; after the restart every
# extracted file and the work directory are gone.
# Usage: restart_launcher_test.sh TOOLS PREFIX WORK HELPER PAYLOAD LAUNCHER PACK
set -euo pipefail
source "$(dirname "$0")/restart_common.sh"
launcher_test_begin "$@"

use_temp_folder 'stagelift-restart-temp'
marker=$prefix/drive_c/stagelift-restart-started.txt
rm -rf "$marker"

# Extraction order is the order given to the packer; the program is not the last file.
names=("alpha.txt" "beta.dll" "restart_payload.exe" "omega.dat")
mkdir "$work/payload"
printf 'alpha\r\n' >"$work/payload/alpha.txt"
head -c 5000 /dev/urandom >"$work/payload/beta.dll"
cp "$payload" "$work/payload/restart_payload.exe"
printf 'omega' >"$work/payload/omega.dat"
files=()
for name in "${names[@]}"; do files+=("$work/payload/$name"); done
"$pack" -o "$work/Installer.exe" --launcher "$launcher" "${files[@]}" >"$work/pack.log" 2>&1 ||
  fail "stagelift-pack failed: $(cat "$work/pack.log")"

run_wine "$helper" pending || fail "cannot read the delayed-move list: $(cat "$last_log")"
[ ! -s "$last_log" ] || fail "requests are pending before the launcher ran: $(cat "$last_log")"

run_wine "$work/Installer.exe" || fail "the launcher's exit code is not 0: $(cat "$last_log")"
for _ in $(seq 300); do
  [ -f "$marker" ] && break
  sleep 0.1
done
[ -f "$marker" ] || fail "the launcher did not start the stored program"
run_wine "$helper" wait-exit restart_payload.exe || fail "$(cat "$last_log")"
echo "the stored program ran as: $(cat "$marker")"

shopt -s nullglob
dirs=("$temp_unix"/Quenvarl\ Installer\ Bootstrap\ -\ *)
shopt -u nullglob
[ ${#dirs[@]} -eq 1 ] || fail "expected one work directory in $temp_unix, found ${#dirs[@]}"
work_dir=${dirs[0]}
work_name=$(basename "$work_dir")
for name in "${names[@]}"; do
  [ -f "$work_dir/$name" ] || fail "$name was not extracted"
done
[ "$(ls -A "$work_dir" | wc -l)" -eq ${#names[@]} ] || fail "the work directory holds more"

run_wine "$helper" pending || fail "cannot read the delayed-move list: $(cat "$last_log")"
tr -d '\r' <"$last_log" >"$work/pending.txt"
expected=()
for name in "${names[@]}"; do expected+=("$temp_win\\$work_name\\$name"); done
expected+=("$temp_win\\$work_name\\")
mapfile -t lines <"$work/pending.txt"
[ ${#lines[@]} -eq ${#expected[@]} ] || {
  cat "$work/pending.txt"
  fail "expected ${#expected[@]} pending requests, found ${#lines[@]}"
}
# Every file is named by the directory's short form and its own name (the requests are
# recorded as the directory is made, before the files exist), the directory by its own.
IFS='|' read -r _ _ _ dir_short <<<"${lines[${#expected[@]} - 1]}"
for i in "${!expected[@]}"; do
  IFS='|' read -r source target long short <<<"${lines[i]}"
  [ "$i" -eq $((${#expected[@]} - 1)) ] || short=$dir_short${names[i]}
  [ "$long" = "${expected[i]}" ] || {
    cat "$work/pending.txt"
    fail "request $((i + 1)) is for $long, expected ${expected[i]}"
  }
  [ -z "$target" ] || fail "request $((i + 1)) is a rename to $target, not a deletion"
  [ "$source" = "\\??\\$short" ] || fail "request $((i + 1)) names $source, not the short form $short"
done
echo "pending before the restart:"
cat "$work/pending.txt"
[ -z "$(ini_file)" ] || fail "WinInit.Ini was written although the delayed move took every request"

restart_prefix

for name in "${names[@]}"; do
  [ ! -e "$work_dir/$name" ] || fail "$name is still there after the restart"
done
[ ! -e "$work_dir" ] || fail "the work directory is still there after the restart"
echo "PASS"
