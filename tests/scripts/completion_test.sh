#!/usr/bin/env bash
# The bash and zsh completions offer what the command line takes at each position: the
# switch, then a file name (*.vorandel files and folders after -decrypt), then -init after
# -crypt FILE. Given the program, every switch its --help lists is offered, and each zsh
# description is the start of what --help says of that switch.
#
# Usage: tests/scripts/completion_test.sh [completions folder] [path to vorandel]
set -euo pipefail
folder=$(realpath "${1:-completions}")
program=${2:+$(realpath "$2")}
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

# The zsh completion, with zsh's completion functions replaced by ones that print what they
# were given to offer: for _describe the entries (switch:description) of the array it names.
zsh_complete_line() {
  zsh -f -c '
    _describe() { print -rl -- "${(@P)argv[-1]}" }
    _files() { print -r -- _files "$@" }
    compadd() { print -r -- compadd "$@" }
    script=$1; shift
    words=("$@"); CURRENT=$#
    source "$script"; true' _ "$folder/_vorandel" "$@" | sort
}

# In zsh itself, interactive on a terminal of its own (zpty): the arguments that a command
# line gets once TAB has completed it and Enter has run it, where vorandel is a function
# that prints them.
zsh_typed() {
  # shellcheck disable=SC2016 # the script is zsh's: its $ expand there, with its arguments
  timeout 30 zsh -f -c '
    zmodload zsh/zpty || exit 2
    zpty shell "zsh -f -i"
    zpty -w shell "PS1=\"> \"; fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
    zpty -w shell "vorandel() { print -r -- \"ARG\"\"UMENTS: [\$*]\" }"
    zpty -wn shell "$2"$'"'"'\t\r'"'"'
    zpty -r shell output "*ARGUMENTS: \[*\]*"
    print -r -- ${${(M)${(f)output}:#*ARGUMENTS: \[*}##*ARGUMENTS: }
    zpty -d shell' _ "$folder" "$1" | tr -d '\r'
}

zsh_expect() {
  local expected=$1 typed=$2 actual
  actual=$(zsh_typed "$typed") || true
  if [ "$actual" != "[$expected]" ]; then
    echo "zsh: [$typed] and TAB gave $actual, not [$expected]"
    failed=1
  fi
}

# What --help says of each switch, one line each: the switch, a tab, its description with
# the lines that continue it joined.
help_descriptions() {
  "$program" --help | awk '
    /^  -/ { if (name != "") print name "\t" text
             name = $1; line = substr($0, 3 + length($1))
             sub(/^ FILE/, "", line); sub(/^ +/, "", line); text = line; next }
    name != "" && /^                   +[^ ]/ { line = $0; sub(/^ +/, "", line); text = text " " line; next }
    { if (name != "") print name "\t" text; name = "" }
    END { if (name != "") print name "\t" text }'
}

if command -v zsh > /dev/null; then
  zsh -n "$folder/_vorandel" || failed=1
  if zsh -f -c 'zmodload zsh/zpty' 2> /dev/null; then
    zsh_expect '-crypt' 'vorandel -cr'
    zsh_expect '--version' 'vorandel --v'
    zsh_expect '-crypt notes.txt' 'vorandel -crypt no'
    zsh_expect '-decrypt my old.vorandel' 'vorandel -decrypt my'
    zsh_expect '-crypt notes.txt -init' 'vorandel -crypt notes.txt '
    zsh_expect '-decrypt old.vorandel' 'vorandel -decrypt old.vorandel '
  else
    echo "zsh has no zpty module: its completion was only parsed"
  fi
fi

if [ -n "$program" ]; then
  descriptions=$(help_descriptions)
  [ -n "$descriptions" ] || { echo "no switch found in the output of --help"; failed=1; }
  offered_by_bash=$( (complete_line vorandel ''; complete_line vorandel -crypt notes.txt '') | sort)
  while IFS=$'\t' read -r switch help_text; do
    grep -qxF -- "$switch" <<< "$offered_by_bash" ||
      { echo "bash does not offer $switch, which --help lists"; failed=1; }
    if command -v zsh > /dev/null; then
      offered=$( (zsh_complete_line vorandel ''; zsh_complete_line vorandel -crypt notes.txt '') |
        awk -v switch="$switch" 'index($0, switch ":") == 1')
      zsh_text=${offered#*:}
      if [ -z "$offered" ]; then
        echo "zsh does not offer $switch, which --help lists"; failed=1
      elif [ "${help_text#"$zsh_text"}" = "$help_text" ]; then
        echo "zsh describes $switch as [$zsh_text]; --help says [$help_text]"; failed=1
      fi
    fi
  done <<< "$descriptions"
fi
[ "$failed" = 0 ] && echo "the completions offer the switch, then the file, then -init, as --help names them"
exit "$failed"
