#!/usr/bin/env bash
# Makes sure the Wine prefix PREFIX exists and is set up for tests: 32-bit (64-bit, which
# runs the launcher under WoW64, when STAGELIFT_WINEARCH=win64), no window-manager waits,
# no crash dialogs. Safe to call from parallel tests: the first caller builds it under a
# lock, the others wait for it.
set -euo pipefail
prefix=$1
export WINEPREFIX=$prefix WINEARCH=${STAGELIFT_WINEARCH:-win32} WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$prefix/.stagelift-ready" ] && exit 0

mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
[ -f "$prefix/.stagelift-ready" ] && exit 0

rm -rf "$prefix"
wineboot -i </dev/null >/dev/null 2>&1
reg=$(mktemp --suffix=.reg)
cat >"$reg" <<'REG'
REGEDIT4

[HKEY_CURRENT_USER\Software\Wine\X11 Driver]
"Managed"="N"
"Decorated"="N"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
REG
wine regedit /S "$(winepath -w "$reg")" >/dev/null 2>&1
rm -f "$reg"
wineserver -w </dev/null >/dev/null 2>&1
touch "$prefix/.stagelift-ready"
