#!/usr/bin/env bash
# Benchmark of stagelift-pack (not a test: it prints figures). Builds a corpus of about
# 200 MB from this machine's files: binaries (/usr/lib, /usr/bin), data that is already
# compressed as media is (.png, .jpg, .gz, .zip, .jar under /usr and /opt) and text
# (/usr/include, /usr/share/doc, Python and Perl sources), then times, on all cores and
# on two (taskset):
#   zlib 9:        stagelift-pack-zlib --level 9, the packer as it was before libdeflate
#                  (bench/zlib_stream_compressor.cc), the reference
#   libdeflate 9:  stagelift-pack at its default level
#   libdeflate 12: stagelift-pack --level 12
#   xz 9:          stagelift-pack --codec xz at its default level, in groups, and with
#                  --no-solid, one stream per file
#   pigz -9 on the same files; stagelift-pack verify against pigz -dc
#   xz -9e on the same files, file by file with xargs -P $(nproc)
# Each is run three times; the best time counts. Targets: libdeflate 9 at most 0.985
# times zlib 9's bytes in at most half its time; libdeflate 12 at most 0.97 times zlib
# 9's bytes; pack no slower than pigz -9; verify within 1.2 times pigz -d; xz 9 at most
# 0.85 times zlib 9's bytes per file, 0.78 in groups, in no more time than xz -9e. Last,
# the Python standard library as installed (/usr/lib/python3.*): xz 9 in groups at most
# 0.64 times zlib 9's bytes, and the same bytes with one worker as with all.
#
# Usage: bash bench/pack_bench.sh [MEGABYTES]   (default 200)
# The tools are built without sanitizers in $STAGELIFT_BUILD/bench-native (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STAGELIFT_BUILD:-$root/build}
megabytes=${1:-200}
command -v pigz >/dev/null || { echo "pack_bench: pigz is missing (apt-get install pigz)" >&2; exit 1; }
command -v xz >/dev/null || { echo "pack_bench: xz is missing (apt-get install xz-utils)" >&2; exit 1; }

tree=$build/bench-native
if [ ! -f "$tree/build.ninja" ]; then
  cmake -S "$root" -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSTAGELIFT_SANITIZE=OFF \
    -DSTAGELIFT_FUZZ=OFF >/dev/null
fi
cmake --build "$tree" --target stagelift-pack stagelift-pack-zlib >/dev/null
tool=$tree/pack/stagelift-pack
reference=$tree/bench/stagelift-pack-zlib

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
    # ".dat": a copied .gz file is not taken for pigz's own output.
    cp "$path" "$corpus/$(printf '%05d' "$index")-$kind-$base.dat"
    index=$((index + 1))
    taken=$((taken + size))
  done < <(find "$@" -type f -size +4k -size -40M -printf '%s\t%p\0' 2>/dev/null |
    sort -z -t $'\t' -k2)
}
take $((megabytes * 1000000 * 55 / 100)) bin /usr/lib/x86_64-linux-gnu /usr/bin
take $((megabytes * 1000000 * 15 / 100)) med /usr /opt \( -name '*.png' -o -name '*.jpg' \
  -o -name '*.gz' -o -name '*.zip' -o -name '*.jar' \)
take $((megabytes * 1000000 - $(du -sb "$corpus" | cut -f1))) txt /usr/include /usr/share/doc \
  /usr/lib/python3 /usr/share/perl -not -name '*.gz'
# The launcher needs a program to start.
all=("$corpus"/*)
mv "${all[0]}" "$corpus/setup.exe"
mapfile -t files < <(find "$corpus" -type f | sort)
total=$(du -sb "$corpus" | cut -f1)
kind_bytes() { du -cb "$corpus"/*-"$1"-* | tail -1 | cut -f1; }
kinds="$(kind_bytes bin) binaries, $(kind_bytes med) compressed media and archives,"
kinds+=" $(kind_bytes txt) text"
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

# packer TOOL OUTPUT LEVEL [2|all [CODEC [OPTION...]]]: packs the corpus, on all cores or,
# given 2, on the first two, with zlib or CODEC and the OPTIONs.
packer() {
  local packer=$1 output=$2 level=$3 pin=()
  [ "${4:-}" = 2 ] && pin=(taskset -c 0,1 "$packer" --jobs 2) || pin=("$packer")
  "${pin[@]}" -o "$work/$output" --launcher "$launcher" --codec "${5:-zlib}" --level "$level" \
    "${@:6}" "${files[@]}" 2>/dev/null
}
xz_all() {
  rm -f "$corpus"/*.xz
  printf '%s\0' "${files[@]}" | xargs -0 -P "$cores" -n 1 xz -9e -k -f -T1 --
}
gzip_all() { rm -f "$corpus"/*.gz; pigz -9 -k -f "$@" "${files[@]}"; }
verify() { "$tool" verify "$work/libdeflate-9.exe" >/dev/null; }
gunzip_all() { pigz -dc "${files[@]/%/.gz}" >/dev/null; }
two_cores() { taskset -c 0,1 "$@"; }
tar_gzip() { pigz -9 -c "$work/corpus.tar" >"$work/corpus.tar.gz"; }
tar_gunzip() { pigz -dc "$work/corpus.tar.gz" >/dev/null; }

cores=$(nproc)
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
two=""
if [ "$cores" -ge 2 ] && command -v taskset >/dev/null; then two=yes; fi
best zlib_time packer "$reference" zlib-9.exe 9
best ld9_time packer "$tool" libdeflate-9.exe 9
best ld12_time packer "$tool" libdeflate-12.exe 12
best xz9_time packer "$tool" xz-9.exe 9 all xz
best xz9f_time packer "$tool" xz-9-files.exe 9 all xz --no-solid
load_xz=$(cut -d' ' -f1 /proc/loadavg)
best xze_time xz_all
if [ -n "$two" ]; then
  best zlib2_time packer "$reference" zlib-9-2.exe 9 2
  best ld92_time packer "$tool" libdeflate-9-2.exe 9 2
  best ld122_time packer "$tool" libdeflate-12-2.exe 12 2
  for output in zlib-9 libdeflate-9 libdeflate-12; do
    cmp -s "$work/$output.exe" "$work/$output-2.exe" ||
      echo "pack_bench: $output differs between all cores and two" >&2
  done
fi
best pigz_time gzip_all
best verify_time verify
best gunzip_time gunzip_all
zlib_bytes=$(stat -c %s "$work/zlib-9.exe")
ld9_bytes=$(stat -c %s "$work/libdeflate-9.exe")
ld12_bytes=$(stat -c %s "$work/libdeflate-12.exe")
xz9_bytes=$(stat -c %s "$work/xz-9.exe")
xz9f_bytes=$(stat -c %s "$work/xz-9-files.exe")
xzed=$(cat "${files[@]/%/.xz}" | wc -c)
rm -f "$corpus"/*.xz
gzipped=$(cat "${files[@]/%/.gz}" | wc -c)
if [ -n "$two" ]; then
  best pigz2_time two_cores pigz -9 -k -f -p 2 "${files[@]}"
fi
tar -cf "$work/corpus.tar" -C "$corpus" --exclude='*.gz' .
best tar_time tar_gzip
best tar_gunzip_time tar_gunzip

ratio() { printf '%.3f' "$(echo "scale=6; $1 / $2" | bc)"; }
row() {  # row NAME BYTES SECONDS [SECONDS-ON-2]
  printf '%-26s %12s  %6s  %8s s  %8s s\n' "$1" "$2" "$(ratio "$2" "$zlib_bytes")" "$3" "${4:--}"
}
echo "cores:                      $cores (load $load_start at the start, $(cut -d' ' -f1-3 /proc/loadavg) at the end)"
echo "corpus:                     ${#files[@]} files, $total bytes ($kinds)"
printf '%-26s %12s  %6s  %10s  %10s\n' "launcher written by" "bytes" "/zlib9" "all cores" "2 cores"
row "zlib 9 (reference)" "$zlib_bytes" "$zlib_time" "${zlib2_time:-}"
row "libdeflate 9 (default)" "$ld9_bytes" "$ld9_time" "${ld92_time:-}"
row "libdeflate 12" "$ld12_bytes" "$ld12_time" "${ld122_time:-}"
row "xz 9 (groups)" "$xz9_bytes" "$xz9_time"
row "xz 9 --no-solid" "$xz9f_bytes" "$xz9f_time"
echo "libdeflate 9 / zlib 9:      bytes $(ratio "$ld9_bytes" "$zlib_bytes") (target <= 0.985)," \
  "time $(ratio "$ld9_time" "$zlib_time") on all cores${two:+, $(ratio "$ld92_time" "$zlib2_time") on 2}" \
  "(target <= 0.5)"
echo "libdeflate 12 / zlib 9:     bytes $(ratio "$ld12_bytes" "$zlib_bytes") (target <= 0.97)"
echo "xz 9 / zlib 9:              bytes $(ratio "$xz9_bytes" "$zlib_bytes") in groups (target <= 0.78)," \
  "$(ratio "$xz9f_bytes" "$zlib_bytes") per file (target <= 0.85)"
echo "xz -9e FILE... (xargs -P $cores): ${xze_time} s (.xz files $xzed bytes, $(ratio "$xzed" "$zlib_bytes") of zlib 9's; load $load_xz before)"
echo "xz 9 / xz -9e:              time $(ratio "$xz9_time" "$xze_time") in groups, $(ratio "$xz9f_time" "$xze_time") per file, on all cores (target <= 1)"
# stored OUTPUT KIND: the stored bytes of the corpus files of one kind in a launcher.
stored() {
  "$tool" list "$work/$1" | awk -v kind="-$2-" 'index($1, kind) { sum += $2 } END { print sum + 0 }'
}
printf '%-26s' "by kind, bytes / zlib 9's:"
for kind in bin med txt; do printf '  %-8s' "$kind"; done
echo
# (Per file only: the rows of a group all name the group's stream.)
for output in libdeflate-9 libdeflate-12 xz-9-files; do
  printf '%-26s' "  $output"
  for kind in bin med txt; do
    printf '  %-8s' "$(ratio "$(stored "$output.exe" "$kind")" "$(stored zlib-9.exe "$kind")")"
  done
  echo
done
echo "pigz -9 FILE...:            ${pigz_time} s${two:+, ${pigz2_time} s on 2} (.gz files $gzipped bytes)"
echo "libdeflate 9 / pigz -9:     $(ratio "$ld9_time" "$pigz_time")${two:+, $(ratio "$ld92_time" "$pigz2_time") on 2} (target <= 1)"
echo "stagelift-pack verify:      ${verify_time} s; pigz -dc FILE.gz... >/dev/null: ${gunzip_time} s"
echo "verify / pigz -d:           $(ratio "$verify_time" "$gunzip_time")  (target <= 1.2)"
echo "for reference, one tar of the corpus: pigz -9 ${tar_time} s, pigz -dc ${tar_gunzip_time} s"

# The Python standard library as installed, a typical application's payload of many small
# files, in its own order: zlib 9 against xz in groups and per file; the groups packed
# again with one worker, which must give the same bytes.
python=$(ls -d /usr/lib/python3.[0-9]* 2>/dev/null | sort -V | tail -1 || true)
if [ -n "$python" ]; then
  pycorpus=$work/python
  mkdir -p "$pycorpus"
  /usr/bin/python3 - "$python" "$pycorpus" <<'PY'
import os, re, shutil, sys
root, out = sys.argv[1], sys.argv[2]
paths = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
index = 0
for path in paths:
    if os.path.islink(path) or not os.path.isfile(path):
        continue
    stem, ext = os.path.splitext(re.sub(r"[^A-Za-z0-9._+-]", "_", os.path.basename(path)))
    name = ("%05d-" % index + stem[:40 - len(ext[:12])] + ext[:12]).rstrip(". ")
    shutil.copyfile(path, os.path.join(out, name))
    index += 1
PY
  mapfile -t files < <(find "$pycorpus" -type f | sort)
  pytotal=$(du -sb "$pycorpus" | cut -f1)
  packer "$reference" py-zlib-9.exe 9
  best pyxz_time packer "$tool" py-xz-9.exe 9 all xz
  packer "$tool" py-xz-9-files.exe 9 all xz --no-solid
  "$tool" -q -o "$work/py-xz-9-one.exe" --launcher "$launcher" --codec xz --jobs 1 "${files[@]}"
  cmp -s "$work/py-xz-9.exe" "$work/py-xz-9-one.exe" ||
    echo "pack_bench: the groups differ between all cores and one worker" >&2
  pyzlib=$(stat -c %s "$work/py-zlib-9.exe")
  pyxz=$(stat -c %s "$work/py-xz-9.exe")
  pyxzf=$(stat -c %s "$work/py-xz-9-files.exe")
  echo "python corpus:              ${#files[@]} files of $python, $pytotal bytes"
  echo "  xz 9 in groups / zlib 9:  bytes $(ratio "$pyxz" "$pyzlib") (target <= 0.64), ${pyxz_time} s"
  echo "  xz 9 per file / zlib 9:   bytes $(ratio "$pyxzf" "$pyzlib")"
fi
