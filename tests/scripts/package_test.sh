#!/usr/bin/env bash
# Installs the program the two ways a user would, and runs what was installed:
# cmake --install into a staging folder, then the Debian package with dpkg -i (which checks
# its dependencies) and dpkg -r. Needs root for dpkg -i. A vorandel package that was
# installed before is saved first, from its installed files and control data, and installed
# again at the end, also when the test fails or is interrupted; a file of the package's that
# no package owns (from a cmake --install into /usr, say) stops the test before anything is
# installed, as dpkg would replace it and dpkg -r remove it.
#
# Usage: tests/scripts/package_test.sh [build folder]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/support/dpkg_when_free.sh"
build=$(realpath "${1:-build}")
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-package-XXXXXX")
# What the end puts back: nothing (the package was not installed) or the saved package.
installed_by_test=no saved_package=""
put_back() {
  if [ "$installed_by_test" = yes ]; then
    if [ -n "$saved_package" ]; then
      if dpkg_when_free -i "$saved_package" > /dev/null; then
        echo "the vorandel package installed before is installed again"
      else
        mv "$saved_package" "${TMPDIR:-/tmp}/"
        echo "the vorandel package installed before could not be installed again:" \
          "${TMPDIR:-/tmp}/$(basename "$saved_package") holds it" >&2
      fi
    else
      # Unless it is gone already (n) or only its configuration is left (c).
      case $(dpkg-query -W -f='${db:Status-Abbrev}' vorandel 2> /dev/null) in
        ?[nc]* | "") ;;
        *) dpkg_when_free -r vorandel > /dev/null ;;
      esac
    fi
  fi
  # The build folder's install record as an install of the user's left it.
  for record in installed_files.txt installed_folders.txt; do
    rm -f "$build/$record"
    [ ! -e "$work/saved-$record" ] || mv "$work/saved-$record" "$build/$record"
  done
  rm -rf "$work"
}
# bash runs it also when a signal (SIGINT, SIGTERM, SIGHUP) ends the test.
trap put_back EXIT
# The test's installs keep a record of their own in the build folder (whose uninstall could
# otherwise remove an install of the user's); the user's is put back at the end.
for record in installed_files.txt installed_folders.txt; do
  [ ! -e "$build/$record" ] || mv "$build/$record" "$work/saved-$record"
done

# Makes a package file of the installed vorandel package, as it is installed: the files,
# folders and links it lists, with their owners and modes, its control fields but those of
# the installation, and its maintainer scripts and other control files.
save_installed_package() {
  local root=$work/installed-before name
  mkdir -p "$root/DEBIAN"
  chmod 755 "$root/DEBIAN"
  dpkg-query -s vorandel | awk '
    /^[^ ]/ { keep = ($1 != "Status:" && $1 != "Conffiles:" && $1 != "Config-Version:") }
    keep' > "$root/DEBIAN/control"
  for name in $(dpkg-query --control-list vorandel); do
    cp -p "$(dpkg-query --control-path vorandel "$name")" "$root/DEBIAN/$name"
  done
  if ! dpkg-query -L vorandel | sed -n '/^\/\.$/d; s|^/\(.\)|\1|p' |
    tar -C / --no-recursion -cf - -T - | tar -C "$root" -xpf - ||
    ! dpkg-deb --build "$root" "$work/installed-before.deb" > /dev/null; then
    echo "the installed vorandel package cannot be saved as it is: nothing installed"
    exit 1
  fi
  saved_package=$work/installed-before.deb
}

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

# The uninstall as the README gives it removes what the install wrote and the folders it made,
# and no folder that was there before; cpack's own install into its staging folder, just run,
# added nothing to the record. Each install runs twice, as after a rebuild.
uninstall() {
  xargs -r -d '\n' rm -f -- < "$build/installed_files.txt" &&
    xargs -r -d '\n' rmdir --ignore-fail-on-non-empty -- < "$build/installed_folders.txt"
}
listing() { (cd "$1" && find . -printf '%p %M\n' | sort); }
outside=$(cat "$build/installed_files.txt" "$build/installed_folders.txt" | grep -v "^$work/" || true)
[ -z "$outside" ] || { echo "the install record names what no install of the test made: $outside"; exit 1; }
uninstall
[ ! -e "$work/stage" ] || { echo "the uninstall left: $(cd "$work/stage" && find . | tr '\n' ' ')"; exit 1; }
for existing in "" share/man/man1; do
  prefix=$(mktemp -d "$work/prefix-XXXXXX")
  [ -z "$existing" ] || mkdir -p "$prefix/$existing"
  before=$(listing "$prefix")
  cmake --install "$build" --prefix "$prefix" > /dev/null
  cmake --install "$build" --prefix "$prefix" > /dev/null
  uninstall
  [ "$(listing "$prefix")" = "$before" ] ||
    { echo "the uninstall from a prefix holding [${existing:-nothing}] left it as"; listing "$prefix"; exit 1; }
done
echo "the uninstall leaves the prefix as it was, the folders it held before among it"
dpkg-deb --info "$package" | grep -E '^ (Package|Version|Depends|Maintainer|Homepage):'
# The maintainer as configured, and a home page only where one is set: no placeholder address,
# in the control fields or in the copyright file's Source field.
configured() { sed -n "s/^$1:STRING=//p" "$build/CMakeCache.txt"; }
[ "$(dpkg-deb --field "$package" Maintainer)" = "$(configured VORANDEL_MAINTAINER)" ] ||
  { echo "the package's Maintainer is not VORANDEL_MAINTAINER"; exit 1; }
[ "$(dpkg-deb --field "$package" Homepage)" = "$(configured VORANDEL_HOMEPAGE)" ] ||
  { echo "the package's Homepage is not VORANDEL_HOMEPAGE"; exit 1; }
source_line=$(dpkg-deb --fsys-tarfile "$package" | tar -xOf - ./usr/share/doc/vorandel/copyright |
  grep '^Source:' || true)
homepage=$(configured VORANDEL_HOMEPAGE)
[ "$source_line" = "${homepage:+Source: $homepage}" ] ||
  { echo "the copyright file has [$source_line], not VORANDEL_HOMEPAGE as its Source"; exit 1; }
# Every tag of Debian's package checker fails the test, down to the pedantic ones.
if command -v lintian > /dev/null; then
  tags=$(lintian -I --pedantic "$package" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$tags" ] || { echo "lintian: $tags"; exit 1; }
  echo "lintian -I --pedantic: no tag"
else
  echo "lintian is not installed (Debian: lintian): the package was not checked"
fi
if [ "$(dpkg-query -W -f='${db:Status-Abbrev}' vorandel 2> /dev/null)" = "ii " ]; then
  save_installed_package
  echo "vorandel $(dpkg-query -W -f='${Version}' vorandel) is installed: saved, to go back at the end"
fi
unowned=$(dpkg-deb --fsys-tarfile "$package" | tar -t | sed -n 's|^\./\(.*[^/]\)$|/\1|p' |
  while read -r file; do
    if [ -e "$file" ] || [ -L "$file" ]; then
      dpkg-query -S "$file" > /dev/null 2>&1 || echo "$file"
    fi
  done)
if [ -n "$unowned" ]; then
  echo "no package owns $(tr '\n' ' ' <<< "$unowned")which the package would replace: nothing installed"
  exit 1
fi
installed_by_test=yes
dpkg_when_free -i "$package" > /dev/null
[ -x /usr/bin/vorandel ]
# The version that --version prints is the package's: both come from the one in CMake.
[ "$(/usr/bin/vorandel --version | head -1)" = "vorandel $(dpkg-deb --field "$package" Version)" ]
# Debian's zsh finds the completion where the package puts it; bash's needs bash-completion.
[ -f /usr/share/zsh/vendor-completions/_vorandel ] || { echo "no zsh completion"; exit 1; }
[ "$(dpkg-deb --field "$package" Recommends)" = bash-completion ]
man -w vorandel > /dev/null
round_trip /usr/bin/vorandel
dpkg_when_free -r vorandel > /dev/null
[ ! -e /usr/bin/vorandel ]
echo "$(basename "$package"): installed, ran, removed"
