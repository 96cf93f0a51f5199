#!/usr/bin/env bash
# Mounts a small tmpfs as the launcher's temporary folder for e2e_full_disk_test and runs
# it under Wine; unmounts it afterwards. Mounting needs root (as in CI): without it the
# test is reported as skipped (exit status 77), not passed.
# Usage: full_disk_test.sh WINE_RUN PREFIX TEST_PROGRAM MOUNT_POINT
set -uo pipefail
wine_run=$1 prefix=$2 program=$3 disk=$4

mkdir -p "$disk"
if mountpoint -q "$disk"; then umount "$disk" || exit 1; fi
if ! output=$(mount -t tmpfs -o size=4m,mode=0777 stagelift-full-disk "$disk" 2>&1); then
  echo "full_disk_test: cannot mount a tmpfs at $disk: $output" >&2
  echo "full_disk_test: skipped (mounting a file system needs root)" >&2
  exit 77
fi
trap 'umount "$disk"' EXIT
STAGELIFT_FULL_DISK=$disk "$wine_run" "$prefix" "$program"
