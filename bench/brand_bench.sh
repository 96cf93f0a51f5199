#!/usr/bin/env bash
# Benchmark of branding in stagelift-pack (not a test: it prints figures). Packs the same
# payload into the built Installer.exe unbranded, branded with a small icon, version
# strings, versions and a level, and branded with a 256-pixel icon larger than the
# launcher's whole resource section; prints the median and fastest time of each and the
# size of each output against the unbranded one.
#
# Usage: bash bench/brand_bench.sh [ROUNDS] [PAYLOAD_MEGABYTES]   (defaults 21 and 1)
# The tool is built without sanitizers in $STAGELIFT_BUILD/bench-native (default build/);
# Installer.exe is taken from $STAGELIFT_BUILD/win, which tools/build.sh makes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
rounds=${1:-21}
megabytes=${2:-1}
installer=$build/win/src/bootstrap/Installer.exe
[ -f "$installer" ] || { echo "brand_bench: no $installer (run tools/build.sh)" >&2; exit 1; }

tree=$build/bench-native
if [ ! -f "$tree/build.ninja" ]; then
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAGELIFT_SANITIZE=OFF \
    -DSTAGELIFT_FUZZ=OFF >/dev/null
fi
cmake --build "$tree" --target stagelift-pack >/dev/null
exec /usr/bin/python3 "$root/bench/brand_bench.py" "$tree/pack/stagelift-pack" "$installer" \
  "$rounds" "$megabytes"
