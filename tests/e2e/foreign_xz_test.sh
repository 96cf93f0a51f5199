#!/usr/bin/env bash
# Writes .xz streams with the xz tool and with Python's lzma module into OUT_DIR, with
# the files they hold and a list of rows (rows.txt: row name, stream, contents, one row a
# line, tab-separated), then runs e2e_foreign_xz_test under Wine, which packs them as they
# are into launchers and checks that every file comes out exactly; and xz-utils' own good
# test files, which it reads or refuses by the launcher's rules.
# Usage: foreign_xz_test.sh WINE_RUN PREFIX TEST_PROGRAM OUT_DIR PROGRAM_FILE
# PROGRAM_FILE is x86 code for the x86 filter (the launcher itself).
set -euo pipefail
wine_run=$1 prefix=$2 program=$3 out=$4 code=$5

rm -rf "$out"
mkdir -p "$out/contents" "$out/streams"
cp "$code" "$out/contents/program.exe"
: >"$out/contents/empty.dat"
python3 - "$out/contents" <<'PY'
import random, sys
out = sys.argv[1]
with open(out + "/text.txt", "w", newline="") as f:
    f.write("".join("line %d: the streams of other writers\r\n" % (i * 7919 % 100003)
                    for i in range(40000)))
noise = random.Random(32)
with open(out + "/noise.bin", "wb") as f:
    f.write(bytes(noise.getrandbits(8) for _ in range(300000)))
with open(out + "/tiny.txt", "wb") as f:
    f.write(b"one line\r\n")
PY

rows=$out/rows.txt
: >"$rows"
# xz NAME CONTENTS ARGS...: the xz tool's stream of CONTENTS, written with ARGS.
xz_row() {
  local name=$1 contents=$2
  shift 2
  xz "$@" -c "$out/contents/$contents" >"$out/streams/$name.xz"
  printf '%s\t%s\t%s\n' "$name" "$name.xz" "$contents" >>"$rows"
}
# One block without sizes in its header, claiming 64 MiB, for a file of any size.
xz_row "xz -9e text.txt" text.txt -9e -T1
xz_row "xz -9e noise.bin" noise.bin -9e -T1
xz_row "xz -9e tiny.txt" tiny.txt -9e -T1
xz_row "xz -9e empty.dat" empty.dat -9e -T1
# Threaded: small blocks, each with its sizes, each claiming 64 MiB.
xz_row "xz -9e -T2 text.txt" text.txt -9e -T2 --block-size=128KiB
xz_row "xz -9e -T2 program.exe" program.exe -9e -T2 --block-size=16KiB
xz_row "xz -9e -T2 noise.bin" noise.bin -9e -T2 --block-size=64KiB
# The x86 filter, with and without a start offset.
xz_row "xz --x86 program.exe" program.exe -T1 --x86 --lzma2=preset=9e
xz_row "xz --x86=start program.exe" program.exe -T1 --x86=start=4096 --lzma2=preset=6

python3 - "$out" <<'PY'
import lzma, sys
out = sys.argv[1]
rows = []
for contents in ("text.txt", "program.exe", "noise.bin", "empty.dat"):
    data = open(out + "/contents/" + contents, "rb").read()
    for preset in (0, 6, 9):
        for x86 in (False, True):
            filters = [{"id": lzma.FILTER_LZMA2, "preset": preset}]
            if x86:
                filters.insert(0, {"id": lzma.FILTER_X86})
            name = "lzma %d%s %s" % (preset, " x86" if x86 else "", contents)
            with open(out + "/streams/" + name + ".xz", "wb") as f:
                f.write(lzma.compress(data, format=lzma.FORMAT_XZ, filters=filters))
            rows.append("%s\t%s.xz\t%s\n" % (name, name, contents))
with open(out + "/rows.txt", "a") as f:
    f.writelines(rows)
PY

# xz-utils' own good test files, from Debian's source package of the installed liblzma
# (or the release's 5.4.1-1), fetched here and never kept: those the launcher must read
# (one stream, CRC64, LZMA2 with or without x86 in front, as `xz --robot -lvv` lists
# them) go to xz-utils-read.txt, the others to xz-utils-refused.txt, with the contents
# xz itself decodes. Without the source (no network), the test that reads them skips.
fetch_xz_utils() {
  local version
  version=$(dpkg-query -W -f='${source:Version}' liblzma-dev 2>/dev/null || true)
  mkdir -p "$out/xz-utils"
  for v in $version 5.4.1-1; do
    (cd "$out/xz-utils" && apt-get source -qq --only-source "xz-utils=$v" >/dev/null 2>&1) &&
      return 0
  done
  return 1
}
if fetch_xz_utils; then
  files=$(find "$out/xz-utils" -path '*/tests/files' -type d | head -n 1)
  : >"$out/xz-utils-read.txt"
  : >"$out/xz-utils-refused.txt"
  for file in "$files"/good-*.xz; do
    name=$(basename "$file")
    cp "$file" "$out/streams/$name"
    xz -dc "$file" >"$out/contents/$name.out"
    verdict=$(xz --robot -lvv "$file" | awk -F'\t' '
      $1 == "totals" && ($2 != 1 || $7 != "CRC64" || $8 != 0) { bad = 1 }
      $1 == "block" && $NF !~ /^(--x86(=start=[0-9]+[KMG]?i?B?)? )?--lzma2=[^ ]*$/ { bad = 1 }
      END { print bad ? "refused" : "read" }')
    printf '%s\t%s\t%s\n' "$name" "$name" "$name.out" >>"$out/xz-utils-$verdict.txt"
  done
  rm -rf "$out/xz-utils"
else
  echo "foreign_xz_test: xz-utils' source package could not be fetched; its test files are left out" >&2
fi

STAGELIFT_FOREIGN_XZ=$out "$wine_run" "$prefix" "$program"
