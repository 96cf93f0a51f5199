#!/usr/bin/env bash
# Builds the Windows Installer package of e2e_setup_test with Debian's wixl, then runs the
# test under Wine with STAGELIFT_E2E_MSI naming the package.
# Usage: msi_test.sh WINE_RUN PREFIX TEST_PROGRAM WORK_DIRECTORY PACKAGE_SOURCE
set -euo pipefail
wine_run=$1 prefix=$2 program=$3 work=$4 source=$5

rm -rf "$work"
mkdir -p "$work"
printf 'installed by the package\n' >"$work/payload.txt"
(cd "$work" && wixl -o Product.msi "$source")
STAGELIFT_E2E_MSI=$work/Product.msi "$wine_run" "$prefix" "$program"
