#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of the build tree, never in ~/.wine.
# Usage: wine-run.sh PREFIX PROGRAM [ARGUMENT...]; the exit code is the program's.
#
# Wine starts helper processes (services, devices, the desktop) that outlive the
# program and inherit its standard output; were that CTest's pipe, CTest would wait
# for them. So the program writes to a file, which is copied out once it has ended.
set -uo pipefail
prefix=$1
shift
"$(dirname "$0")/wine-prefix.sh" "$prefix" || exit 1
# STAGELIFT_DLL_OVERRIDES adds load orders of a test's own ("name,name=n,b"); Wine takes
# them from its own environment only, never from a Windows program's.
export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=${STAGELIFT_DLL_OVERRIDES:+;$STAGELIFT_DLL_OVERRIDES}"
log=$(mktemp)
wine "$@" >"$log" 2>&1 </dev/null
status=$?
cat "$log"
# A program that dies of an unhandled exception can still end with status 0 under Wine.
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$log"; then
  status=70
fi
rm -f "$log"
exit "$status"
