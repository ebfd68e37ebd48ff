#!/usr/bin/env bash
# The window program's command line as a terminal or a file manager uses it: --help and
# --version answer without a display; without one, or with one that cannot be opened, one
# line on standard error and status 1 (not Qt's abort); a command line it cannot use, 2.
#   window-command-line.sh PROGRAM VERSION
set -uo pipefail
program=$1 version=$2
export ASAN_OPTIONS=detect_leaks=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime"
failures=0

# expect NAME STATUS STDOUT-PATTERN STDERR-LINES STDERR-PATTERN -- ENV... -- ARGS...
# An empty pattern means that nothing may be written there.
expect() {
  local name=$1 status=$2 outPattern=$3 errLines=$4 errPattern=$5
  shift 6
  local env=()
  while [ "$1" != "--" ]; do
    env+=("$1")
    shift
  done
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "${env[@]}" \
    timeout 20 "$program" "$@" >"$work/out" 2>"$work/err" </dev/null
  local got=$?
  local problem=
  [ "$got" -eq "$status" ] || problem="status $got, not $status"
  if [ -z "$outPattern" ]; then
    [ ! -s "$work/out" ] || problem+=" standard output is not empty"
  else
    grep -Eq "$outPattern" "$work/out" || problem+=" standard output does not match $outPattern"
  fi
  [ "$(wc -l <"$work/err")" -eq "$errLines" ] || problem+=" $(wc -l <"$work/err") lines on standard error, not $errLines"
  if [ -z "$errPattern" ]; then
    [ ! -s "$work/err" ] || problem+=" standard error is not empty"
  else
    grep -Eq "$errPattern" "$work/err" || problem+=" standard error does not match $errPattern"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL $name:$problem"
    sed 's/^/  out: /' "$work/out"
    sed 's/^/  err: /' "$work/err"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

expect "--help"               0 '^Usage: wendle-decompiler .*FILE' 0 '' -- -- --help
expect "-h after a file"      0 '^Usage: wendle-decompiler' 0 '' -- -- level.wdl -h
expect "--version"            0 "^wendle-decompiler .*$version\$" 0 '' -- -- --version
expect "no display"           1 '' 1 '^wendle-decompiler: .*no display' -- -- level.wdl
expect "display not opened"   1 '' 1 '^wendle-decompiler: .*display could not be opened' -- DISPLAY=:32767 --
expect "unknown option"       2 '' 2 "unknown option '--frobnicate'" -- QT_QPA_PLATFORM=offscreen -- --frobnicate
expect "two files"            2 '' 2 'only one FILE' -- QT_QPA_PLATFORM=offscreen -- a.wdl b.wdl
[ "$failures" -eq 0 ]
