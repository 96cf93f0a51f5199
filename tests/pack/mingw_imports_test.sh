#!/usr/bin/env bash
# pack and verify warn of a real mingw program linked without -static: it imports
# libgcc_s_dw2-1.dll and libstdc++-6.dll, which no Windows has. Stored beside it with the
# library they import in turn (libwinpthread-1.dll), nothing is missing and nothing is
# said.
# Usage: mingw_imports_test.sh NATIVE_PACK INSTALLER PROGRAM COMPILER WORK
set -euo pipefail
pack=$1 installer=$2 program=$3 compiler=$4 work=$5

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
echo "pack and verify warn of the program's runtime libraries until they are stored"
