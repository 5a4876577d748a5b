#!/usr/bin/env bash
# Installs the program the two ways a user would, and runs what was installed:
# cmake --install into a staging folder, then the Debian package with dpkg -i (which checks
# its dependencies) and dpkg -r. Needs root for dpkg -i.
#
# Usage: tests/package_test.sh [build folder]
set -euo pipefail
build=$(realpath "${1:-build}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-package-XXXXXX")
trap 'rm -rf "$work"' EXIT

# A round trip of a small file with the installed program, in a folder of its own.
round_trip() {
  local program=$1 folder
  folder=$(mktemp -d "$work/run-XXXXXX")
  (
    cd "$folder"
    printf 'Sastanak u petak u 10 sati.\n' > notes.txt
    cp notes.txt original.txt
    "$program" -crypt notes.txt -init
    rm notes.txt
    "$program" -decrypt notes.txt.vorandel
    cmp notes.txt original.txt
  )
}

cmake --install "$build" --prefix "$work/stage" > /dev/null
[ -x "$work/stage/bin/vorandel" ]
man -l "$work/stage/share/man/man1/vorandel.1" > /dev/null
round_trip "$work/stage/bin/vorandel"
echo "cmake --install: bin/vorandel and share/man/man1/vorandel.1 installed and working"

(cd "$build" && cpack -G DEB > /dev/null)
package=$(ls "$build"/vorandel_*.deb)
dpkg-deb --info "$package" | grep -E '^ (Package|Version|Depends):'
dpkg -i "$package" > /dev/null
trap 'dpkg -r vorandel > /dev/null; rm -rf "$work"' EXIT
[ "$(command -v vorandel)" = /usr/bin/vorandel ]
man -w vorandel > /dev/null
round_trip vorandel
dpkg -r vorandel > /dev/null
trap 'rm -rf "$work"' EXIT
[ ! -e /usr/bin/vorandel ]
echo "$(basename "$package"): installed, ran, removed"
