#!/usr/bin/env bash
# On a terminal, a run that lasts more than a second shows one progress line on standard
# error, rewritten in place, and erases it at the end, so that the terminal is left as it was
# and a message that follows starts on a clean line; without a terminal nothing is written
# to standard error. The terminal is a pseudo-terminal made by `script`; the input comes
# slowly through a named pipe (the single pass), or its writes are slowed by strace (the
# workers).
#
# Usage: tests/scripts/progress_test.sh [path to vorandel]. Needs script from util-linux; strace for
# the workers' case.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/test_key.sh"
program=$(realpath "${1:-build/vorandel}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-progress-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
write_test_key
failed=0
fail() { echo "$1"; failed=1; }

# Writes 12 MiB into the named pipe $1 over about two and a half seconds.
head -c 1048576 /dev/zero | tr '\0' 'x' > mebibyte.bin
feed_slowly() {
  for _ in $(seq 12); do
    cat mebibyte.bin
    sleep 0.2
  done > "$1"
}

# What the terminal received while the program ran on it with the given arguments, whatever
# its exit status (the trailing line feed taken off).
on_terminal() {
  script -qfec "$(printf '%q ' "$@")" /dev/null < /dev/null || true
}

# A line of progress was shown, and the last thing on the terminal before `rest` (what
# follows the line: nothing, or a message) is its erasure.
expect_shown_then_erased() {
  local screen=$1 rest=$2 what=$3
  grep -qaE $'\r'' *[0-9]+%?.*[0-9.]+ (B|KiB|MiB|GiB)/s' <<< "$screen" ||
    fail "$what: no progress line on the terminal"
  [[ "$screen" =~ $'\r'\ +$'\r'"$rest"$ ]] ||
    fail "$what: the line was not erased before [$rest]: $(printf '%s' "${screen: -80}" | od -c | tail -3)"
}

# The single pass, from a pipe whose size is not known.
mkfifo slow.pipe
feed_slowly slow.pipe &
screen=$(on_terminal "$program" -crypt slow.pipe)
wait
expect_shown_then_erased "$screen" "" "encryption from a pipe"
[ -f slow.pipe.vorandel ] || fail "encryption from a pipe wrote no output"

# A message after the line starts on a clean line: a ciphertext that is not one.
rm -f slow.pipe.vorandel
mkfifo bad.vorandel
feed_slowly bad.vorandel &
screen=$(on_terminal "$program" -decrypt bad.vorandel)
wait
# The message on standard output, then what to do next on standard error.
expect_shown_then_erased "$screen" $'Neispravna kriptirana datoteka ili pogresan kljuc!!\r\n'\
"vorandel: bad.vorandel: the wrong key or a damaged file: run it where vorandel.masterkey is the key it was encrypted under (a key that -init replaced is kept as vorandel.masterkey.~N~)"$'\r' \
  "a failed decryption"

# A signal that ends the run erases the line too, as the end of a run does.
rm -f slow.pipe.vorandel
feed_slowly slow.pipe &
screen=$(on_terminal bash -c "$(printf '%q' "$program") -crypt slow.pipe & sleep 1.8; kill -TERM \$!; wait")
wait
expect_shown_then_erased "$screen" "" "a run ended by SIGTERM"
[ ! -f slow.pipe.vorandel ] || fail "a run ended by SIGTERM wrote its output"

# Without a terminal, not a byte on standard error, however long the run.
feed_slowly slow.pipe &
"$program" -crypt slow.pipe > out.txt 2> err.txt
wait
[ ! -s err.txt ] || fail "without a terminal, standard error got: $(head -c 200 err.txt)"
[ ! -s out.txt ] || fail "a successful run printed: $(head -c 200 out.txt)"

# A short run shows nothing at all.
head -c 100000 /dev/urandom > short.bin
screen=$(on_terminal "$program" -crypt short.bin)
[ -z "$screen" ] || fail "a short run wrote to the terminal: $(printf '%s' "$screen" | od -c | head -3)"

# The workers' path, a regular file of known size whose writes strace slows down.
if command -v strace > /dev/null; then
  head -c $((12 * 1048576)) /dev/urandom > large.bin
  # A sanitizer build's leak checker cannot run under ptrace, and would say so on the terminal.
  screen=$(on_terminal env ASAN_OPTIONS=detect_leaks=0 strace -f -qq -o /dev/null \
    -e trace=pwrite64 -e inject=pwrite64:delay_enter=300000 "$program" -crypt large.bin)
  expect_shown_then_erased "$screen" "" "encryption on the workers"
  { grep -qa ' of \| / ' <<< "$screen" && grep -qa '%' <<< "$screen"; } ||
    fail "encryption on the workers: no percentage of the known size"
fi

[ "$failed" = 0 ] && echo "progress shown on a terminal and erased; nothing without one"
exit "$failed"
