#!/usr/bin/env bash
# wine-run.sh forgives Wine's death by SIGSEGV at a program's end only when the program is
# a googletest one that wrote its results, and then takes the status from them. A `wine`
# first on PATH runs the real one, then does what the case asks and ends with 139.
# Usage: wine_run_test.sh WINE_RUN PREFIX GTEST_PROGRAM OTHER_PROGRAM
set -uo pipefail
run=$1 prefix=$2 gtest=$3 other=$4
fake=$(mktemp -d)
trap 'rm -rf "$fake"' EXIT
REAL_WINE=$(command -v wine)
export REAL_WINE
cat >"$fake/wine" <<'FAKE'
#!/usr/bin/env bash
"$REAL_WINE" "$@"
[ "$CASE" = none ] && exit $?
results=${GTEST_OUTPUT#xml:Z:}
results=${results//\\//}
case $CASE in
  failed) sed -i 's/ failures="0" / failures="1" /' "$results" ;;
  unwritten) : >"$results" ;;
  unhandled) echo "wine: Unhandled page fault on read access to 00000000" ;;
esac
exit 139
FAKE
chmod +x "$fake/wine"

failures=0
while read -r case program want note; do
  out=$(CASE=$case PATH="$fake:$PATH" bash "$run" "$prefix" "${!program}" 2>&1)
  status=$?
  noted=no
  grep -q '^wine-run: Wine ended by SIGSEGV' <<<"$out" && noted=yes
  if [ "$status" != "$want" ] || [ "$noted" != "$note" ]; then
    echo "FAIL: $case $program: status $status (want $want), note $noted (want $note)"
    echo "$out" | tail -n 5
    failures=$((failures + 1))
  fi
done <<'CASES'
none gtest 0 no
passed gtest 0 yes
failed gtest 1 yes
unwritten gtest 139 no
unhandled gtest 139 no
passed other 139 no
CASES
[ "$failures" -eq 0 ] && echo "all cases passed"
exit $((failures != 0))
