#!/bin/sh
# Runs the console window tests (console_tests) on a display of their own, in a Wine prefix of
# their own: a prefix draws its windows on the display of the first program that needs one, and
# the suite's other programs run without a display. Usage: console_windows.sh PREFIX PROGRAM
set -eu
export WINEPREFIX=$1
mkdir -p "$WINEPREFIX"
exec xvfb-run -a sh -c '
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1
  status=0
  wine "$0" || status=$?
  wineserver -k || true
  exit $status' "$2"
