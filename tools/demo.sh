#!/usr/bin/env bash
# The main job: build everything, pack a sample payload (a small program that writes
# down what it was given, and a data file beside it) with stagelift-pack, run the
# launcher under Wine, and show what happened.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
bash "$root/tools/build.sh"

win=$build/win
pack=$build/native/pack/stagelift-pack
prefix=$build/demo/wineprefix
"$root/tools/wine-prefix.sh" "$prefix"
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# The user's side: a downloads folder with the launcher, and a temporary folder of its own.
downloads=$prefix/drive_c/users/Public/Downloads
temp=$prefix/drive_c/demo-temp
rm -rf "$temp" && mkdir -p "$downloads" "$temp"
# Wine takes a user's temporary folder from the registry, as Windows does.
for variable in TEMP TMP; do
  wine reg add 'HKCU\Environment' /v "$variable" /d 'C:\demo-temp' /f </dev/null >/dev/null 2>&1
done
setup="$downloads/Demo Setup.exe"

echo "== packing"
"$pack" -o "$setup" --launcher "$win/src/bootstrap/Installer.exe" \
  --name sample.exe "$win/demo/sample_program.exe" "$root/demo/readme.txt"
"$pack" list "$setup"
echo "launcher: $(stat -c %s "$win/src/bootstrap/Installer.exe") bytes, packed: $(stat -c %s "$setup") bytes"
echo "the packed launcher: $setup (C:\\users\\Public\\Downloads\\Demo Setup.exe in the demo's Wine prefix)"

echo
echo "== running C:\\users\\Public\\Downloads\\Demo Setup.exe under Wine"
log=$(mktemp)
status=0
( cd "$downloads" && STAGELIFT_DEMO_REPORT='C:\demo-temp\report.txt' wine "Demo Setup.exe" >"$log" 2>&1 </dev/null ) ||
  status=$?
echo "launcher exit code: $status"
for _ in $(seq 100); do
  [ -s "$temp/report.txt" ] && break
  sleep 0.1
done
wineserver -w </dev/null >/dev/null 2>&1 || true

echo
echo "== what it unpacked (the temporary folder C:\\demo-temp)"
(cd "$temp" && find . -mindepth 1 | sort | sed 's|^\./|  |')
echo
echo "== what the program received"
if [ -s "$temp/report.txt" ]; then
  sed 's/^/  /' "$temp/report.txt"
else
  echo "  the program wrote no report"
  cat "$log"
  exit 1
fi
echo
echo "== scheduled for deletion at the next restart (the delayed-move list, in order)"
grep -h '"PendingFileRenameOperations"' "$prefix/system.reg" |
  sed -e 's/^[^:]*:"//' -e 's/"$//' -e 's/\\\\/\\/g' -e 's/\\0\\0/\n/g' |
  sed -e '/^$/d' -e 's/^\\??\\/  /'

echo
echo "== after a restart (wineboot -r)"
wineboot -r </dev/null >/dev/null 2>&1 || true
wineserver -w </dev/null >/dev/null 2>&1 || true
left=$(cd "$temp" && find . -mindepth 1 -name 'Quenvarl Installer Bootstrap - *' | sed 's|^\./|  |')
if [ -z "$left" ]; then
  echo "  the work directory and its files are gone"
else
  echo "  still there:"
  echo "$left"
fi
rm -f "$log"
