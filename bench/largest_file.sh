#!/usr/bin/env bash
# Finds the largest single file that the launcher as built extracts under Wine: runs
# e2e_large_file_test (one file, packed from a sparse file at level 1, extracted and
# started) at sizes chosen by bisection, to within STEP MiB, and prints each size tried.
# Each try writes the file once, up to 4 GB on the disk of the test prefix.
# Usage: bench/largest_file.sh [LOW_MIB [HIGH_MIB [STEP_MIB]]]   (default 1024 4095 8)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
low=${1:-1024} high=${2:-4095} step=${3:-8}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

extracts() {
  STAGELIFT_LARGE_FILE_MB=$1 bash "$root/tools/test.sh" -R '^e2e_large_file_test$' -L large \
    >"$log" 2>&1
}

if ! extracts "$low"; then
  echo "$low MiB: does not extract; see:" >&2
  cat "$log" >&2
  exit 1
fi
echo "$low MiB: extracts"
if extracts "$high"; then
  echo "$high MiB: extracts"
  echo "largest: $high MiB or more"
  exit 0
fi
echo "$high MiB: does not extract"
while [ $((high - low)) -gt "$step" ]; do
  middle=$(((low + high) / 2))
  if extracts "$middle"; then
    echo "$middle MiB: extracts"
    low=$middle
  else
    echo "$middle MiB: does not extract"
    high=$middle
  fi
done
echo "largest that extracts: $low MiB ($((low * 1048576)) bytes); $high MiB does not"
