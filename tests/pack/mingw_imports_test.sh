#!/usr/bin/env bash
# pack and verify warn of a real mingw program linked without -static: it imports
# libgcc_s_dw2-1.dll and libstdc++-6.dll, which no Windows has, and the launcher, run
# under Wine, extracts it and starts nothing. Stored beside it with the library they
# import in turn (libwinpthread-1.dll), nothing is missing, nothing is said, and the
# program runs.
# Usage: mingw_imports_test.sh NATIVE_PACK INSTALLER PROGRAM COMPILER WINE_RUN PREFIX WORK
set -euo pipefail
pack=$1 installer=$2 program=$3 compiler=$4 wine_run=$5 prefix=$6 work=$7

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$pack" ] || fail "the native packer $pack has not been built"

rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$program" setup.exe
for library in libgcc_s_dw2-1.dll libstdc++-6.dll libwinpthread-1.dll; do
  path=$("$compiler" -print-file-name="$library")
  [ -f "$path" ] || fail "the compiler has no $library"
  cp "$path" "$library"
done

lacks='", which is neither stored nor a library every Windows has: Windows will not start "setup.exe"'
for command in pack verify; do
  if [ "$command" = pack ]; then
    "$pack" -o Setup.exe --launcher "$installer" setup.exe 2>err.txt || fail "pack failed"
  else
    "$pack" verify Setup.exe >/dev/null 2>err.txt || fail "verify failed"
  fi
  cat err.txt
  for library in libgcc_s_dw2-1.dll libstdc++-6.dll; do
    grep -qF "warning: \"setup.exe\" imports \"$library$lacks" err.txt ||
      fail "$command does not warn that setup.exe imports $library"
  done
  [ "$(grep -c 'warning: ' err.txt)" = 2 ] || fail "$command warns of more than the two"
done

"$pack" -o Complete.exe --launcher "$installer" libgcc_s_dw2-1.dll libstdc++-6.dll \
  libwinpthread-1.dll setup.exe 2>err.txt || fail "pack failed with the libraries stored"
[ ! -s err.txt ] || { cat err.txt; fail "pack warns with every library stored"; }
"$pack" verify Complete.exe >/dev/null 2>err.txt || fail "verify failed with the libraries stored"
[ ! -s err.txt ] || { cat err.txt; fail "verify warns with every library stored"; }
# Whether the launcher, run in run/, got the program to write started.txt there within
# `seconds`.
started_within() {
  local seconds=$1
  rm -rf run
  mkdir run
  (cd run && bash "$wine_run" "$prefix" "$2") >/dev/null || fail "the launcher $2 exited with $?"
  for _ in $(seq $((seconds * 10))); do
    [ -s run/started.txt ] && return 0
    sleep 0.1
  done
  return 1
}
started_within 30 "$PWD/Complete.exe" || fail "the program with its libraries stored did not start"
# The launcher ends at once either way; the program without its libraries never starts.
! started_within 10 "$PWD/Setup.exe" || fail "the program started without its libraries"
echo "pack and verify warn of the program's runtime libraries until they are stored"
