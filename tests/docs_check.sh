#!/usr/bin/env bash
# Keeps the user documents true to the tool where they name its switches and show its runs.
#   docs_check.sh switches MANPAGE [WRAPPER...] TOOL
#     every switch the usage text (TOOL --help, run through WRAPPER, e.g. wine) names is
#     described in the manual page's OPTIONS section; a switch in the host's spelling (/k)
#     counts as described under its dash spelling (-k) unless the page names it itself (/?).
#   docs_check.sh examples README MAPUP6 MKMAP5
#     every ```console block of the README runs as shown: each block on a fresh folder of
#     sample maps (maps/: two maps; tree/ep1: two maps and one cut short; tree/ep2: two maps),
#     each `$ ` line through bash with the tool on the path, its output (standard output and
#     error, the banner left out) the lines below it, its exit status 0 (a command that ends
#     otherwise shows it, as `|| echo "exit code $?"`); and every switch the blocks pass to
#     mapup6 is one the usage text names.
set -euo pipefail

# The switches a usage text names, one a line: those of the "--help | -h" line and those that
# begin each line of the switch list, before its description.
usage_switches() {
  sed -n -e 's/^  MAPUP6 \(-[-a-z]* |.*\)/\1/p' -e 's/^ \{2,6\}\([-/][^ ].*\)  .*/\1/p' |
    grep -oE '(^|[ ,|])(--?[a-z][-a-z]*|/[a-z?]+)' | tr -d ' ,|' | sort -u
}

# The OPTIONS section of a manual page as plain words: escapes of the dash and fonts undone.
options_text() {
  sed -n '/^\.SH OPTIONS/,/^\.SH [^O]/p' "$1" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g'
}

# True when WORDS names the switch as a whole word.
names_switch() {
  grep -qE "(^|[^-a-zA-Z0-9/])$(sed 's/[?]/[?]/g' <<<"$2")([^-a-zA-Z0-9]|$)" <<<"$1"
}

check_switches() {
  local page=$1
  shift
  local options switches missing=0
  options=$(options_text "$page")
  switches=$("$@" --help | tr -d '\r' | usage_switches)
  [ -n "$switches" ] || { echo "no switches found in the usage text of $*"; exit 1; }
  for s in $switches; do
    names_switch "$options" "$s" && continue
    [[ $s == /* ]] && names_switch "$options" "-${s#/}" && continue
    echo "$page: OPTIONS does not describe $s, which the usage text names"
    missing=1
  done
  [ "$missing" -eq 0 ] && echo "the manual page describes all $(wc -w <<<"$switches") switches"
  return "$missing"
}

# The sample maps every example block starts from.
make_samples() {
  local mk=$1
  mkdir -p maps tree/ep1 tree/ep2
  "$mk" example maps/E1M1.MAP
  "$mk" random 1 maps/E1M2.MAP
  "$mk" example tree/ep1/E1M1.MAP
  "$mk" random 2 tree/ep1/E1M2.MAP
  head -c 300 tree/ep1/E1M2.MAP >tree/ep1/E1M3.MAP
  "$mk" random 3 tree/ep2/E2M1.MAP
  "$mk" random 4 tree/ep2/E2M2.MAP
  [ "$(find . -name '*.MAP' -size +0 | wc -l)" -eq 7 ]  # under ||, no error stops a function
}

# Runs one block, whose lines are in the array `block`, in a fresh folder of samples.
run_block() {
  local readme=$1 tool=$2 mk=$3 at=$4 scratch cmd="" line failed=0
  scratch=$(mktemp -d)
  (cd "$scratch" && make_samples "$mk" >/dev/null) || { echo "no sample maps made by $mk"; exit 1; }
  local -a want=()
  flush() {
    [ -n "$cmd" ] || return 0
    local got status=0
    got=$(cd "$scratch" && PATH="$(dirname "$tool"):$PATH" bash -c "$cmd" 2>&1) || status=$?
    got=$(grep -v '^Vorhal Map 6 Converter  ' <<<"$got" || true)
    local shown
    shown=$(printf '%s\n' "${want[@]+"${want[@]}"}" | grep -v '^Vorhal Map 6 Converter  ' || true)
    if [ "$status" -ne 0 ] || [ "$got" != "$shown" ]; then
      echo "$readme:$at: \$ $cmd"
      echo "  exit status $status; printed:"
      sed 's/^/    /' <<<"$got"
      echo "  the README shows:"
      sed 's/^/    /' <<<"$shown"
      failed=1
    fi
  }
  for line in "${block[@]}"; do
    if [[ $line == '$ '* ]]; then
      flush
      cmd=${line#\$ }
      want=()
    else
      want+=("$line")
    fi
  done
  flush
  rm -rf "$scratch"
  return "$failed"
}

check_examples() {
  local readme=$1 tool=$2 mk=$3 inblock=0 n=0 at=0 failed=0 line
  local -a block=() commands=()
  while IFS= read -r line; do
    n=$((n + 1))
    if [ "$inblock" -eq 0 ] && [ "$line" = '```console' ]; then
      inblock=1 at=$((n + 1)) block=()
    elif [ "$inblock" -eq 1 ] && [ "$line" = '```' ]; then
      inblock=0
      run_block "$readme" "$tool" "$mk" "$at" || failed=1
      for l in "${block[@]}"; do [[ $l == '$ '* ]] && commands+=("${l#\$ }"); done
    elif [ "$inblock" -eq 1 ]; then
      block+=("$line")
    fi
  done <"$readme"
  [ "${#commands[@]}" -gt 0 ] || { echo "$readme: no console blocks"; exit 1; }
  # The switches given to mapup6 in the examples: the words after it that begin with a dash,
  # up to the end of its command (a pipe, ||, ;).
  local known used
  known=$("$tool" --help | usage_switches)
  used=$(printf '%s\n' "${commands[@]}" | grep -oE 'mapup6( [^|;&]*)?' |
    grep -oE ' --?[a-z][-a-z]*' | tr -d ' ' | sort -u)
  for s in $used; do
    [[ $s == --* ]] && { grep -qx -- "$s" <<<"$known" || { echo "$readme: $s is no switch of the usage text"; failed=1; }; continue; }
    for ((i = 1; i < ${#s}; i++)); do  # combined letters, as -kq
      grep -qx -- "-${s:i:1}" <<<"$known" || { echo "$readme: -${s:i:1} (in $s) is no switch of the usage text"; failed=1; }
    done
  done
  [ "$failed" -eq 0 ] && echo "the README's ${#commands[@]} example commands ran as shown"
  return "$failed"
}

case ${1:-} in
  switches) shift; check_switches "$@" ;;
  examples) check_examples "$2" "$(realpath "$3")" "$(realpath "$4")" ;;
  *) echo "usage: docs_check.sh switches MANPAGE [WRAPPER...] TOOL | examples README MAPUP6 MKMAP5" >&2; exit 2 ;;
esac
