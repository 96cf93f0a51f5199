#!/usr/bin/env bash
# The Linux stagelift-pack and stagelift-pack.exe under Wine pack the same inputs to the
# same bytes, with zlib at the fastest, the default and the smallest level and with xz at
# the fastest and the default, with one worker and with eight: both compress with the
# same versions of libdeflate and liblzma, and cut the files into the same pieces.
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

for run in zlib-1 zlib-9 zlib-12 xz-1 xz-9; do
  codec=${run%-*} level=${run#*-}
  for jobs in 1 8; do
    "$native_pack" -o "linux-$run-$jobs.exe" --launcher Installer.exe --codec "$codec" \
      --level "$level" --jobs "$jobs" "${files[@]}" || fail "the native packer failed at $run"
    "$wine_run" "$prefix" "$windows_pack" -o "windows-$run-$jobs.exe" \
      --launcher Installer.exe --codec "$codec" --level "$level" --jobs "$jobs" "${files[@]}" ||
      fail "stagelift-pack.exe failed at $run"
    cmp "linux-$run-$jobs.exe" "windows-$run-$jobs.exe" ||
      fail "$run, $jobs workers: the packers wrote different bytes"
    cmp "linux-$run-1.exe" "linux-$run-$jobs.exe" ||
      fail "$run: 1 and $jobs workers wrote different bytes"
  done
  echo "$codec level $level: $(stat -c %s "linux-$run-1.exe") bytes from both packers"
done
cmp -s linux-zlib-9-1.exe linux-zlib-12-1.exe && fail "zlib levels 9 and 12 wrote the same bytes"
cmp -s linux-zlib-9-1.exe linux-xz-9-1.exe && fail "zlib and xz wrote the same bytes"
"$native_pack" verify linux-xz-9-1.exe >/dev/null || fail "verify refuses the xz launcher"
echo "same bytes on both systems"
