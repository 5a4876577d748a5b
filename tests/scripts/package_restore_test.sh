#!/usr/bin/env bash
# tests/scripts/package_test.sh leaves the machine's vorandel package as it found it: a stand-in
# vorandel package installed before is installed again, with its files, their sums and its
# maintainer script, when the test passes, when it fails after installing its own package
# (also while another dpkg holds the lock for a moment) and when it is ended by SIGTERM
# then; one that cannot be saved, a file of it gone, stops
# the test before it installs anything; with no package before there is none after; and a
# file of the package's that no package owns stops the test before it installs anything,
# the file kept. Needs root; skips, saying so, where a vorandel package or
# /usr/bin/vorandel is there already, as it installs a stand-in of its own.
#
# Usage: tests/scripts/package_restore_test.sh [build folder]
set -euo pipefail
tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$tests/support/dpkg_when_free.sh"
build=$(realpath "${1:-build}")
if [ "$(id -u)" != 0 ]; then
  echo "skipped: dpkg -i needs root"
  exit 0
fi
# The version of the vorandel package installed, or nothing.
installed_version() {
  dpkg-query -W -f='${db:Status-Abbrev}${Version}' vorandel 2> /dev/null | sed -n 's/^ii //p'
}
if [ -n "$(installed_version)" ] || [ -e /usr/bin/vorandel ]; then
  echo "skipped: this machine has a vorandel package or /usr/bin/vorandel, and this test" \
    "installs a stand-in of its own"
  exit 0
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-restore-XXXXXX")
# shellcheck disable=SC2317 # run by the EXIT trap, which shellcheck loses past the final exit
cleanup() {
  dpkg-query -W vorandel > /dev/null 2>&1 && dpkg_when_free -P vorandel > /dev/null
  dpkg-query -W vorandel-test-lock-holder > /dev/null 2>&1 &&
    dpkg_when_free -P vorandel-test-lock-holder > /dev/null
  [ -f "$work/unowned-planted" ] && rm -f /usr/bin/vorandel
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in: a program of its own, a file beside it, the sums of both and a maintainer
# script.
standin=$work/standin
mkdir -p "$standin/DEBIAN" "$standin/usr/bin" "$standin/usr/share/doc/vorandel"
printf '#!/bin/sh\necho "the stand-in vorandel"\n' > "$standin/usr/bin/vorandel"
chmod 755 "$standin/usr/bin/vorandel"
echo "a file of the stand-in" > "$standin/usr/share/doc/vorandel/stand-in.txt"
cat > "$standin/DEBIAN/control" << 'CONTROL'
Package: vorandel
Version: 0.0.1~stand-in
Architecture: all
Maintainer: the vorandel tests <tests@example.org>
Description: a stand-in for an installed vorandel
 It only says what it is.
CONTROL
printf '#!/bin/sh\nexit 0\n' > "$standin/DEBIAN/postrm"
chmod 755 "$standin/DEBIAN" "$standin/DEBIAN/postrm"
(cd "$standin" && md5sum usr/bin/vorandel usr/share/doc/vorandel/stand-in.txt > DEBIAN/md5sums)
dpkg-deb --root-owner-group --build "$standin" "$work/stand-in.deb" > /dev/null

# A package whose installation holds dpkg's lock for 3 seconds.
holder=$work/lock-holder
mkdir -p "$holder/DEBIAN"
printf 'Package: vorandel-test-lock-holder\nVersion: 1\nArchitecture: all\nMaintainer: the vorandel tests <tests@example.org>\nDescription: holds dpkg'"'"'s lock for a moment\n it installs nothing.\n' > "$holder/DEBIAN/control"
printf '#!/bin/sh\nsleep 3\n' > "$holder/DEBIAN/preinst"
chmod 755 "$holder/DEBIAN" "$holder/DEBIAN/preinst"
dpkg-deb --root-owner-group --build "$holder" "$work/lock-holder.deb" > /dev/null
export LOCK_HOLDER=$work/lock-holder.deb

# A man that fails (also once another dpkg has taken the lock), or has the test ended by
# SIGTERM, when asked where a page is: a step after the test's own dpkg -i.
mkdir "$work/bin"
cat > "$work/bin/man" << 'MAN'
#!/bin/sh
if [ "$1" = -w ]; then
  case $MAN_STAND_IN in
    fail) exit 1 ;;
    fail-while-locked)
      # dpkg takes the lock at once, and its preinst keeps it for 3 seconds.
      dpkg -i "$LOCK_HOLDER" > /dev/null 2>&1 &
      sleep 1
      exit 1
      ;;
    terminate) kill -TERM "$PPID"; exit 0 ;;
  esac
fi
exec /usr/bin/man "$@"
MAN
chmod 755 "$work/bin/man"
# Debian's package checker is package_test.sh's own business, and slow: here it finds nothing.
printf '#!/bin/sh\nexit 0\n' > "$work/bin/lintian"
chmod 755 "$work/bin/lintian"

failed=0
# Runs tests/scripts/package_test.sh with man as $1 asks (pass, fail, terminate), expects its exit
# status to be 0 or not as $2 says, and prints its output to $work/run.log.
run_package_test() {
  local status=0
  MAN_STAND_IN=$1 PATH="$work/bin:$PATH" "$tests/package_test.sh" "$build" > "$work/run.log" 2>&1 ||
    status=$?
  if { [ "$2" = passes ] && [ "$status" != 0 ]; } || { [ "$2" = fails ] && [ "$status" = 0 ]; }; then
    echo "package_test.sh with man to $1: exit status $status"; cat "$work/run.log"
    failed=1
  fi
}

# The stand-in is installed as it was: version, files and their sums, its script.
expect_stand_in() {
  local state
  state=$(installed_version)
  if [ "$state" != 0.0.1~stand-in ] || ! dpkg --verify vorandel ||
    [ "$(/usr/bin/vorandel)" != "the stand-in vorandel" ] ||
    [ ! -x "$(dpkg-query --control-path vorandel postrm)" ]; then
    echo "after package_test.sh with man to $1, the stand-in is not back: [$state]"
    cat "$work/run.log"
    failed=1
    dpkg_when_free -i "$work/stand-in.deb" > /dev/null
  fi
}

dpkg_when_free -i "$work/stand-in.deb" > /dev/null
for man_does in pass fail fail-while-locked terminate; do
  run_package_test "$man_does" "$([ "$man_does" = pass ] && echo passes || echo fails)"
  expect_stand_in "$man_does"
done
dpkg_when_free -P vorandel-test-lock-holder > /dev/null

# A stand-in with a file gone cannot be saved as it is: the test stops before it installs.
rm /usr/share/doc/vorandel/stand-in.txt
run_package_test pass fails
if [ "$(installed_version)" != 0.0.1~stand-in ] ||
  ! grep -q 'cannot be saved' "$work/run.log"; then
  echo "package_test.sh went on with an installed package that it could not save:"
  cat "$work/run.log"
  failed=1
fi

dpkg_when_free -P vorandel > /dev/null
for man_does in pass fail; do
  run_package_test "$man_does" "$([ "$man_does" = pass ] && echo passes || echo fails)"
  # The version of the vorandel package installed, or nothing.
installed_version() {
  dpkg-query -W -f='${db:Status-Abbrev}${Version}' vorandel 2> /dev/null | sed -n 's/^ii //p'
}
if [ -n "$(installed_version)" ] || [ -e /usr/bin/vorandel ]; then
    echo "with no package before, package_test.sh with man to $man_does left one"
    failed=1
  fi
done

echo "a program of the user's own" > /usr/bin/vorandel
touch "$work/unowned-planted"
run_package_test pass fails
if [ "$(cat /usr/bin/vorandel)" != "a program of the user's own" ] ||
  [ -n "$(installed_version)" ]; then
  echo "package_test.sh replaced a /usr/bin/vorandel that no package owns"
  failed=1
fi
grep -q 'no package owns /usr/bin/vorandel' "$work/run.log" ||
  { echo "package_test.sh did not say why it stopped:"; cat "$work/run.log"; failed=1; }

[ "$failed" = 0 ] && echo "package_test.sh leaves the installed vorandel package as it found it"
exit "$failed"
