#!/usr/bin/env bash
# vorandel.exe on a console shows a file name with letters of several bytes as they are, and
# leaves the console's code page as it found it; through a pipe it writes the UTF-8 bytes.
# Under wine a program started from a terminal gets a console, so the test runs it inside a
# pseudo-terminal made by `script`.
#
# Usage: tests/windows_console_test.sh [vorandel.exe]. Needs wine, with WINEPREFIX set up
# (see .ci/run), and script from util-linux.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/test_key.sh"
windows=$(realpath "${1:-build-windows/vorandel.exe}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-console-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$windows" vorandel.exe
write_test_key
name='bilješke_čćđšž.txt'
failed=0

# Through a pipe: the message's UTF-8 bytes, each line ended as text on Windows.
expected=$(printf 'Datoteka "%s" ne moze se otvoriti\r' "$name")
piped=$(wine vorandel.exe -crypt "$name" < /dev/null 2> /dev/null || true)
if [ "$piped" != "$expected" ]; then
  echo "through a pipe the message was: $(printf '%s' "$piped" | od -c | head -5)"
  failed=1
fi

# On a console, between two looks at the code page. The console's drawing codes are taken
# out of what the terminal received.
screen=$(script -qfec "wine cmd /c 'chcp & vorandel.exe -crypt $name & chcp'" /dev/null \
  < /dev/null 2> /dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r')
if ! grep -qF "\"$name\"" <<< "$screen"; then
  echo "the console did not show the name as it is:"
  printf '%s\n' "$screen"
  failed=1
fi
pages=$(grep -o 'code page: [0-9]*' <<< "$screen" || true)
if [ "$(wc -l <<< "$pages")" -ne 2 ] || [ "$(sort -u <<< "$pages" | wc -l)" -ne 1 ]; then
  echo "the console's code page changed: $pages"
  failed=1
fi

[ "$failed" = 0 ] && echo "vorandel.exe wrote the name whole to the console and to a pipe"
exit "$failed"
