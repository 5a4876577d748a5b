#!/usr/bin/env bash
# The bash completion offers what the command line takes at each position: the switch, then
# a file name (*.vorandel files and folders after -decrypt), then -init after -crypt FILE.
# The zsh one, when zsh is installed, is checked to parse.
#
# Usage: tests/completion_test.sh [completions folder]
set -euo pipefail
folder=$(realpath "${1:-completions}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-completion-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
touch notes.txt 'my notes.txt' old.vorandel 'my old.vorandel'
mkdir archive

# The completions for a command line whose last word is being completed, one per line,
# sorted.
complete_line() {
  bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
    _vorandel
    printf "%s\n" "${COMPREPLY[@]}"' _ "$folder/vorandel.bash" "$@" | sed '/^$/d' | sort
}

failed=0
expect() {
  local expected=$1 actual
  shift
  actual=$(complete_line "$@")
  if [ "$actual" != "$(printf '%b' "$expected" | sort)" ]; then
    echo "for [$*] expected [$(printf '%b' "$expected" | tr '\n' ' ')], got [$(tr '\n' ' ' <<< "$actual")]"
    failed=1
  fi
}

expect '-crypt\n-decrypt\n--help\n--version' vorandel ''
expect '-decrypt' vorandel -d
expect '--help\n--version' vorandel --
expect 'archive\nmy notes.txt\nmy old.vorandel\nnotes.txt\nold.vorandel' vorandel -crypt ''
expect 'my notes.txt\nmy old.vorandel' vorandel -crypt my
expect 'archive\nmy old.vorandel\nold.vorandel' vorandel -decrypt ''
expect 'my old.vorandel' vorandel -decrypt my
expect '-init' vorandel -crypt notes.txt ''
expect '' vorandel -decrypt old.vorandel ''
expect '' vorandel -crypt notes.txt -init ''
expect '' vorandel notes.txt ''

if command -v zsh > /dev/null; then
  zsh -n "$folder/_vorandel" || failed=1
fi
[ "$failed" = 0 ] && echo "the completion offers the switch, then the file, then -init"
exit "$failed"
