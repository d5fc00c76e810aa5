#!/bin/sh
# Runs the Windows tool under a terminal, where Wine gives it a console, over maps whose names
# hold letters of three scripts, and checks that the console shows those letters. Wine draws the
# console with cursor moves in place of some spaces, so escapes and blanks are dropped before
# the comparison. A name that holds a mark that reorders text shows it escaped there too.
# Usage: console_check.sh MAPUP6_EXE SAMPLE_MAP
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for name in Niveau_été Уровень 地图; do cp "$2" "$dir/$name.MAP"; done
shown=$(cd "$dir" && script -qec "wine '$tool' '*'" /dev/null </dev/null |
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d ' \r\n')
want="Niveau_été.MAP=>Niveau_été.MAPOK.Уровень.MAP=>Уровень.MAPOK.地图.MAP=>地图.MAPOK."
case $shown in
  *"$want") ;;
  *) echo "the console showed: $shown"; echo "expected it to end: $want"; exit 1 ;;
esac
test -f "$dir/Уровень.MA5"
mkdir "$dir/marks"
cp "$2" "$dir/marks/E$(printf '\342\200\256')1.MAP"  # U+202E, which shows what follows reversed
shown=$(cd "$dir/marks" && script -qec "wine '$tool' '*'" /dev/null </dev/null |
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d ' \r\n')
want='E\u202e1.MAP=>E\u202e1.MAPOK.'
case $shown in
  *"$want") ;;
  *) echo "the console showed: $shown"; echo "expected it to end: $want"; exit 1 ;;
esac
