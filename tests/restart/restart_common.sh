# Shared by the restart tests; sourced. Each test runs in the Wine prefix of its own
# that `wineboot -r` may restart (never the prefix of the other tests), with a
# wineserver that stays up from the first step to the last: a wineserver that started
# afresh would boot the prefix and carry out the pending requests before the test has
# looked at them.
#
# restart_begin TOOLS PREFIX WORK: makes the prefix, stops its server if one is left
# running, clears WORK, removes WinInit.Ini and its backup, starts the server and boots
# the prefix, which carries out whatever an earlier run left pending.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Runs a Wine program with its output in a file of its own (Wine's helper processes
# inherit the output and outlive the program; CTest must not wait for them).
# The output stays in $last_log.
wine_count=0
run_wine() {
  wine_count=$((wine_count + 1))
  last_log=$work/wine-$wine_count.log
  wine "$@" >"$last_log" 2>&1 </dev/null
}

stop_server() {
  wineserver -k >/dev/null 2>&1 </dev/null || true
  wineserver -w >/dev/null 2>&1 </dev/null || true
}

ini_file() {
  find "$prefix/drive_c/windows" -maxdepth 1 -iname wininit.ini -print -quit
}

restart_begin() {
  tools=$1
  prefix=$2
  work=$3
  export WINEPREFIX=$prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  bash "$tools/wine-prefix.sh" "$prefix" || fail "cannot make the prefix $prefix"
  stop_server
  trap stop_server EXIT
  rm -rf "$work"
  mkdir -p "$work"
  find "$prefix/drive_c/windows" -maxdepth 1 \( -iname wininit.ini -o -iname wininit.bak \) \
    -delete
  # Up for a minute past the last process: long enough between the steps, and gone
  # soon should the test be killed before it stops the server itself.
  wineserver -p60 </dev/null >/dev/null 2>&1
  run_wine cmd /c exit || fail "the prefix does not start: $(cat "$last_log")"
}

# launcher_test_begin TOOLS PREFIX WORK HELPER PAYLOAD LAUNCHER PACK: restart_begin for a
# test that packs and runs a launcher; sets helper, payload, launcher and pack, and fails
# when the packer or the launcher has not been built.
launcher_test_begin() {
  helper=$4
  payload=$5
  launcher=$6
  pack=$7
  [ -x "$pack" ] || fail "the packer $pack has not been built"
  [ -f "$launcher" ] || fail "the launcher $launcher has not been built"
  restart_begin "$1" "$2" "$3"
}

# use_temp_folder NAME: makes the folder C:\NAME afresh, empty, and points the user's TEMP
# and TMP there, so that a launcher's work directory goes into it. Sets temp_win and
# temp_unix to its two paths.
use_temp_folder() {
  temp_win="C:\\$1"
  temp_unix=$prefix/drive_c/$1
  rm -rf "$temp_unix"
  mkdir "$temp_unix"
  local name
  for name in TEMP TMP; do
    run_wine reg add 'HKCU\Environment' /v "$name" /t REG_SZ /d "$temp_win" /f ||
      fail "cannot point $name to $temp_win: $(cat "$last_log")"
  done
}

# Restarts the prefix and waits until the restart's work is done.
restart_prefix() {
  run_wine wineboot -r || fail "wineboot -r failed: $(cat "$last_log")"
  stop_server
}
