#!/usr/bin/env bash
# The Linux stagelift-pack and stagelift-pack.exe under Wine pack the same inputs to the
# same bytes, at the fastest, the default and the smallest level, with one worker and
# with eight: both compress with the same version of libdeflate, and cut the files into
# the same pieces.
# Usage: same_bytes_test.sh WINE_RUN WINEPREFIX WINDOWS_PACK NATIVE_PACK INSTALLER WORK
set -euo pipefail
wine_run=$1 prefix=$2 windows_pack=$3 native_pack=$4 installer=$5 work=$6

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
[ -x "$native_pack" ] || fail "the native packer $native_pack has not been built"

rm -rf "$work"
mkdir -p "$work/files"
cd "$work"
cp "$installer" Installer.exe
cp "$installer" files/setup.exe
head -c 300000 /dev/urandom >files/noise.bin
# Over 8 MiB, so that it is compressed in two pieces.
seq 1 400000 | awk '{ print "line " ($1 * 7919 % 100003) " of the notes" }' >files/notes.txt
: >files/empty.dat
files=(files/setup.exe files/noise.bin files/notes.txt files/empty.dat)

for level in 1 9 12; do
  for jobs in 1 8; do
    "$native_pack" -o "linux-$level-$jobs.exe" --launcher Installer.exe --level "$level" \
      --jobs "$jobs" "${files[@]}" || fail "the native packer failed at level $level"
    "$wine_run" "$prefix" "$windows_pack" -o "windows-$level-$jobs.exe" \
      --launcher Installer.exe --level "$level" --jobs "$jobs" "${files[@]}" ||
      fail "stagelift-pack.exe failed at level $level"
    cmp "linux-$level-$jobs.exe" "windows-$level-$jobs.exe" ||
      fail "level $level, $jobs workers: the packers wrote different bytes"
    cmp "linux-$level-1.exe" "linux-$level-$jobs.exe" ||
      fail "level $level: 1 and $jobs workers wrote different bytes"
  done
  echo "level $level: $(stat -c %s "linux-$level-1.exe") bytes from both packers"
done
cmp -s linux-9-1.exe linux-12-1.exe && fail "levels 9 and 12 wrote the same bytes"
echo "same bytes on both systems"
