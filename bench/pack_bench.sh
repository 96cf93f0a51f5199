#!/usr/bin/env bash
# Benchmark of stagelift-pack (not a test: it prints figures). Builds a corpus of about
# 200 MB from this machine's binaries and text, then times
#   pack:   stagelift-pack at level 9          against  pigz -9 on the same files
#   verify: stagelift-pack verify              against  pigz -dc of the .gz files > /dev/null
# Each is run three times; the best time counts. Targets: pack no slower than pigz -9 on
# 2 cores or more; verify within 1.2 times pigz -d.
#
# Usage: bash bench/pack_bench.sh [MEGABYTES]   (default 200)
# The tool is built without sanitizers in $STAGELIFT_BUILD/bench-native (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
megabytes=${1:-200}
command -v pigz >/dev/null || { echo "pack_bench: pigz is missing (apt-get install pigz)" >&2; exit 1; }

tree=$build/bench-native
if [ ! -f "$tree/build.ninja" ]; then
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAGELIFT_SANITIZE=OFF \
    -DSTAGELIFT_FUZZ=OFF >/dev/null
fi
cmake --build "$tree" --target stagelift-pack >/dev/null
tool=$tree/pack/stagelift-pack

work=$(mktemp -d /tmp/pack-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
corpus=$work/corpus
mkdir -p "$corpus"

# Copies files from the find arguments, in path order, until `limit` bytes are taken.
index=0
take() {
  local limit=$1 kind=$2
  shift 2
  local taken=0 size path base entry
  while IFS= read -r -d '' entry; do
    size=${entry%%$'\t'*}
    path=${entry#*$'\t'}
    [ $((taken + size)) -le "$limit" ] || continue
    [ -r "$path" ] || continue
    base=$(basename "$path" | tr -c 'A-Za-z0-9._+\n-' '_' | cut -c1-40)
    cp "$path" "$corpus/$(printf '%05d' "$index")-$kind-$base"
    index=$((index + 1))
    taken=$((taken + size))
  done < <(find "$@" -type f -size +4k -size -40M -printf '%s\t%p\0' 2>/dev/null |
    sort -z -t $'\t' -k2)
}
binaries=$((megabytes * 1000000 * 65 / 100))
take "$binaries" bin /usr/lib/x86_64-linux-gnu /usr/bin
take $((megabytes * 1000000 - $(du -sb "$corpus" | cut -f1))) txt /usr/include /usr/share/doc \
  /usr/lib/python3 /usr/share/perl -not -name '*.gz'
# The launcher needs a program to start.
all=("$corpus"/*)
mv "${all[0]}" "$corpus/setup.exe"
mapfile -t files < <(find "$corpus" -type f | sort)
total=$(du -sb "$corpus" | cut -f1)
cat "${files[@]}" >/dev/null  # into the page cache

launcher=$build/win/src/bootstrap/Installer.exe
if [ ! -f "$launcher" ]; then
  launcher=$work/Installer.exe
  head -c 100000 /dev/urandom >"$launcher"
fi

# best SECONDS-VARIABLE COMMAND...: the least wall time of three runs.
best() {
  local name=$1 run start end elapsed least=""
  shift
  for run in 1 2 3; do
    start=$(date +%s.%N)
    "$@"
    end=$(date +%s.%N)
    elapsed=$(echo "$end - $start" | bc)
    if [ -z "$least" ] || [ "$(echo "$elapsed < $least" | bc)" = 1 ]; then least=$elapsed; fi
  done
  printf -v "$name" '%.2f' "$least"
}

pack() { "$tool" -o "$work/Setup.exe" --launcher "$launcher" "$@" "${files[@]}" 2>/dev/null; }
gzip_all() { rm -f "$corpus"/*.gz; pigz -9 -k -f "$@" "${files[@]}"; }
verify() { "$tool" verify "$work/Setup.exe" >/dev/null; }
gunzip_all() { pigz -dc "${files[@]/%/.gz}" >/dev/null; }
two_cores() { taskset -c 0,1 "$@"; }
tar_gzip() { pigz -9 -c "$work/corpus.tar" >"$work/corpus.tar.gz"; }
tar_gunzip() { pigz -dc "$work/corpus.tar.gz" >/dev/null; }

best pack_time pack
best pigz_time gzip_all
best verify_time verify
best gunzip_time gunzip_all
packed=$(stat -c %s "$work/Setup.exe")
gzipped=$(cat "${files[@]/%/.gz}" | wc -c)
cores=$(nproc)
if [ "$cores" -ge 2 ] && command -v taskset >/dev/null; then
  best pack2_time two_cores "$tool" -o "$work/Setup.exe" --launcher "$launcher" --jobs 2 \
    "${files[@]}"
  best pigz2_time two_cores pigz -9 -k -f -p 2 "${files[@]}"
fi
tar -cf "$work/corpus.tar" -C "$corpus" --exclude='*.gz' .
best tar_time tar_gzip
best tar_gunzip_time tar_gunzip

ratio() { printf '%.2f' "$(echo "scale=4; $1 / $2" | bc)"; }
echo "cores:                        $cores"
echo "corpus:                       ${#files[@]} files, $total bytes"
echo "stagelift-pack (level 9):     ${pack_time} s  (launcher $packed bytes)"
echo "pigz -9 FILE...:              ${pigz_time} s  (.gz files $gzipped bytes)"
echo "pack / pigz -9:               $(ratio "$pack_time" "$pigz_time")  (target <= 1)"
if [ -n "${pack2_time:-}" ]; then
  echo "on 2 cores: stagelift-pack:   ${pack2_time} s, pigz -9 -p 2: ${pigz2_time} s," \
    "ratio $(ratio "$pack2_time" "$pigz2_time")"
fi
echo "stagelift-pack verify:        ${verify_time} s"
echo "pigz -dc FILE.gz... >/dev/null: ${gunzip_time} s"
echo "verify / pigz -d:             $(ratio "$verify_time" "$gunzip_time")  (target <= 1.2)"
echo "for reference, one tar of the corpus: pigz -9 ${tar_time} s, pigz -dc ${tar_gunzip_time} s"
