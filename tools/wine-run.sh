#!/usr/bin/env bash
# Runs a Windows program under Wine in a prefix of the build tree, never in ~/.wine.
# Usage: wine-run.sh PREFIX PROGRAM [ARGUMENT...]; the exit code is the program's.
# STAGELIFT_WINEARCH=win64 names a 64-bit prefix (see wine-prefix.sh).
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
export WINEPREFIX=$prefix WINEARCH=${STAGELIFT_WINEARCH:-win32} WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=${STAGELIFT_DLL_OVERRIDES:+;$STAGELIFT_DLL_OVERRIDES}"
log=$(mktemp)
# A googletest program also writes its results here (any other program ignores this), as
# Z:\ sees the path.
results=$(mktemp --suffix=.xml)
export GTEST_OUTPUT="xml:Z:${results//\//\\}"
wine "$@" >"$log" 2>&1 </dev/null
status=$?
cat "$log"
# A program that dies of an unhandled exception can still end with status 0 under Wine.
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$log"; then
  status=70
fi
# Wine's own Unix side at times dies of SIGSEGV as a process ends while another thread of
# it waits (googletest keeps one waiting on the main thread). Once the program has
# written its results, every test having run, that is not the program's failure: the
# results say whether it passed. A crash of the program itself is an unhandled exception
# above, and one before the results are written keeps its status.
if [ "$status" -eq 139 ] && ! grep -q '^wine: Unhandled' "$log" &&
  grep -q '^<testsuites ' "$results"; then
  if grep -q '^<testsuites [^>]* failures="0" [^>]*errors="0" ' "$results"; then
    status=0
  else
    status=1
  fi
  echo "wine-run: Wine ended by SIGSEGV after the program wrote its results; status $status from them" >&2
fi
rm -f "$log" "$results"
exit "$status"
