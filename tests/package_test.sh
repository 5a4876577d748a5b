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
man -l "$work/stage/share/man/man1/vorandel.1.gz" > /dev/null
for file in share/doc/vorandel/copyright share/doc/vorandel/changelog.gz \
  share/bash-completion/completions/vorandel share/zsh/site-functions/_vorandel; do
  [ -f "$work/stage/$file" ] || { echo "not installed: $file"; exit 1; }
done
round_trip "$work/stage/bin/vorandel"
echo "cmake --install: the program, its manual page, licence, changelog and completions"

(cd "$build" && cpack -G DEB > /dev/null)
package=$(ls "$build"/vorandel_*.deb)
dpkg-deb --info "$package" | grep -E '^ (Package|Version|Depends|Maintainer|Homepage):'
# Every tag of Debian's package checker fails the test, down to the pedantic ones.
if command -v lintian > /dev/null; then
  tags=$(lintian -I --pedantic "$package" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$tags" ] || { echo "lintian: $tags"; exit 1; }
  echo "lintian -I --pedantic: no tag"
else
  echo "lintian is not installed (Debian: lintian): the package was not checked"
fi
dpkg -i "$package" > /dev/null
trap 'dpkg -r vorandel > /dev/null; rm -rf "$work"' EXIT
[ "$(command -v vorandel)" = /usr/bin/vorandel ]
# The version that --version prints is the package's: both come from the one in CMake.
[ "$(vorandel --version | head -1)" = "vorandel $(dpkg-deb --field "$package" Version)" ]
# Debian's zsh finds the completion where the package puts it; bash's needs bash-completion.
[ -f /usr/share/zsh/vendor-completions/_vorandel ] || { echo "no zsh completion"; exit 1; }
[ "$(dpkg-deb --field "$package" Recommends)" = bash-completion ]
man -w vorandel > /dev/null
round_trip vorandel
dpkg -r vorandel > /dev/null
trap 'rm -rf "$work"' EXIT
[ ! -e /usr/bin/vorandel ]
echo "$(basename "$package"): installed, ran, removed"
