#!/usr/bin/env bash
# Benchmark of the import check (not a test: it prints figures). Writes twenty DLLs (or
# FILES), each with 1,023 imports and 1,023 delay-loads of distinct 240-byte names that
# nothing stores, packs them with xz into the built Installer.exe and times `verify -q`
# and `verify --json` of the launcher (bench/import_bench.py), printing each time beside
# the number of files. Target: verify at most 0.5 s for twenty such DLLs. The fixture is
# written at each run into a temporary folder and removed with it. Exit status 1 when
# the target is missed.
#
# Usage: bash bench/import_bench.sh [ROUNDS] [FILES]   (defaults 5 and 20)
# The tool is built without sanitizers in $STAGELIFT_BUILD/bench-native (default build/);
# Installer.exe is taken from $STAGELIFT_BUILD/win, which tools/build.sh makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
rounds=${1:-5}
files=${2:-20}
installer=$build/win/src/bootstrap/Installer.exe
[ -f "$installer" ] || { echo "import_bench: no $installer (run tools/build.sh)" >&2; exit 1; }

tree=$build/bench-native
if [ ! -f "$tree/build.ninja" ]; then
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAGELIFT_SANITIZE=OFF \
    -DSTAGELIFT_FUZZ=OFF >/dev/null
fi
cmake --build "$tree" --target stagelift-pack >/dev/null
exec /usr/bin/python3 "$root/bench/import_bench.py" "$tree/pack/stagelift-pack" "$installer" \
  "$rounds" "$files"
