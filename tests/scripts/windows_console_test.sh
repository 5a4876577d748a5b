#!/usr/bin/env bash
# vorandel.exe on a console shows a file name with letters of several bytes as they are, in the
# message on standard output and in the reason on standard error, and leaves the console's code
# page as it found it; through a pipe it writes the UTF-8 bytes.
# Under wine a program started from a terminal gets a console, so the test runs it inside a
# pseudo-terminal made by `script`.
#
# Usage: tests/scripts/windows_console_test.sh [vorandel.exe]. Needs wine, with WINEPREFIX set up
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

# Through a pipe: the message's UTF-8 bytes, each line ended as text on Windows, and the
# reason's ("vorandel: NAME: <the system's words>").
expected=$(printf 'Datoteka "%s" ne moze se otvoriti\r' "$name")
piped=$(wine vorandel.exe -crypt "$name" < /dev/null 2> /dev/null || true)
if [ "$piped" != "$expected" ]; then
  echo "through a pipe the message was: $(printf '%s' "$piped" | od -c | head -5)"
  failed=1
fi
piped_errors=$(wine vorandel.exe -crypt "$name" 2>&1 > /dev/null < /dev/null || true)
if [ "${piped_errors#"vorandel: $name: "}" = "$piped_errors" ] ||
  [ "${piped_errors: -1}" != $'\r' ]; then
  echo "through a pipe the reason was: $(printf '%s' "$piped_errors" | od -c | head -5)"
  failed=1
fi

# On a console, between two looks at the code page, the message, the reason, and a notice (for
# a file whose output is a hard link to it). The console's drawing codes are taken out of what
# the terminal received.
linked='ključ_đ.txt'
printf 'linked\n' > "$linked"
ln "$linked" "$linked.vorandel"
screen=$(script -qfec \
  "wine cmd /c 'chcp & vorandel.exe -crypt $name & vorandel.exe -crypt $linked & chcp'" \
  /dev/null < /dev/null 2> /dev/null | sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' | tr -d '\r')
for shown in "\"$name\"" "vorandel: $name: " "vorandel: $linked: its output would be"; do
  if ! grep -qF "$shown" <<< "$screen"; then
    echo "the console did not show this as it is: $shown"
    printf '%s\n' "$screen"
    failed=1
  fi
done
pages=$(grep -o 'code page: [0-9]*' <<< "$screen" || true)
if [ "$(wc -l <<< "$pages")" -ne 2 ] || [ "$(sort -u <<< "$pages" | wc -l)" -ne 1 ]; then
  echo "the console's code page changed: $pages"
  failed=1
fi

[ "$failed" = 0 ] && echo "vorandel.exe wrote the name whole to the console and to a pipe"
exit "$failed"
