#!/usr/bin/env bash
# Configures and builds both trees: build/win (Windows, cross-compiled) and
# build/native (Linux, with the sanitizers). Installs missing tools first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/tools/setup.sh"
build=${STAGELIFT_BUILD:-$root/build}
jobs=$(nproc)

if [ ! -f "$build/win/build.ninja" ] || [ ! -f "$build/native/build.ninja" ]; then
  echo "build: configuring $build/win and $build/native"
fi
if [ ! -f "$build/win/build.ninja" ]; then
  cmake -S "$root" -B "$build/win" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
fi
if [ ! -f "$build/native/build.ninja" ]; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$build/native" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
# A first build takes a minute or two and prints nothing else: say what is built and where
# its log is.
declare -A what=([win]="Installer.exe, stagelift-pack.exe and their tests, with mingw-w64"
  [native]="stagelift-pack, its tests and the fuzzers, with clang, ASan and UBSan")
for tree in win native; do
  echo "build: building $build/$tree (${what[$tree]}); log: $build/$tree.log"
  if ! cmake --build "$build/$tree" -j "$jobs" >"$build/$tree.log" 2>&1; then
    cat "$build/$tree.log" >&2
    echo "build: the $tree tree failed to build" >&2
    exit 1
  fi
done
echo "Installer.exe: $(stat -c %s "$build/win/src/bootstrap/Installer.exe") bytes without payload"

# One CTest tree over both, so a single run gives one summary.
cat >"$build/CTestTestfile.cmake" <<CTEST
subdirs("native" "win")
CTEST
