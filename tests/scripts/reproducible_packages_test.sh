#!/usr/bin/env bash
# Builds of one commit give the same Debian package byte for byte, and (with the mingw-w64
# cross build) the same Windows ZIP, whichever way the source came: every time stamp in them
# is the source's, and nothing in them depends on where the source or the build was. The
# source comes three ways, each in a folder of its own and a second after the one before: a
# checkout of the commit, the release tarball that git archive makes of it, and that tarball
# unpacked inside an unrelated git repository whose commit must not count. The time is that
# of the last entry of packaging/changelog, which the Debian package's files bear.
#
# Usage: tests/scripts/reproducible_packages_test.sh [deb|zip]... (both by default). Run from a git
# checkout; what is not committed is not in the packages compared.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT
read -r -a kinds <<< "${*:-deb zip}"
git -C "$source_dir" archive --format=tar --prefix=source/ HEAD > "$work/release.tar"

# Puts the source under $2 the way $1 names: a checkout (clone) or the release tarball
# (archive); the tarball inside a git repository of its own, committed long before
# (archive-in-repository).
place_source() {
  local form=$1 folder=$2
  mkdir -p "$folder"
  case $form in
    clone) git clone --quiet "$source_dir" "$folder/source" ;;
    archive) tar -xf "$work/release.tar" -C "$folder" ;;
    archive-in-repository)
      git -C "$folder" init --quiet
      echo "someone's own files" > "$folder/notes.txt"
      git -C "$folder" add notes.txt
      GIT_AUTHOR_DATE='2001-02-03T04:05:06Z' GIT_COMMITTER_DATE='2001-02-03T04:05:06Z' \
        git -C "$folder" -c user.name=someone -c user.email=someone@example.org \
        commit --quiet -m 'their own commit'
      tar -xf "$work/release.tar" -C "$folder"
      ;;
  esac
}

# Builds the kind of package $1 from the source placed the way $2 names under $3, and
# prints the package's path.
package_in() {
  local kind=$1 form=$2 folder=$3
  place_source "$form" "$folder"
  local options=(-DVORANDEL_BUILD_TESTS=OFF -DVORANDEL_BUILD_BENCHMARKS=OFF)
  if [ "$kind" = zip ]; then
    options+=(-DCMAKE_TOOLCHAIN_FILE="$folder/source/cmake/toolchains/mingw-w64-x86_64.cmake")
  fi
  cmake -S "$folder/source" -B "$folder/build" "${options[@]}" > /dev/null
  cmake --build "$folder/build" -j"$(nproc)" > /dev/null
  (cd "$folder/build" && cpack -G "$([ "$kind" = zip ] && echo ZIP || echo DEB)" > cpack.log 2>&1) ||
    { cat "$folder/build/cpack.log" >&2; return 1; }
  ls "$folder/build"/vorandel[-_]*."$kind"
}

# The one time stamp that the files of a Debian package bear, as "YYYY-MM-DD HH:MM:SS" UTC.
file_times() {
  dpkg-deb --fsys-tarfile "$1" | tar -tv --full-time --utc | awk '{ print $4, $5 }' | sort -u
}
trailer_date=$(sed -n 's/^ -- .*>  //p' "$source_dir/packaging/changelog" | head -1)
changelog_time=$(date -u -d "$trailer_date" '+%Y-%m-%d %H:%M:%S')

failed=0
for kind in "${kinds[@]}"; do
  first=$(package_in "$kind" clone "$work/$kind-clone")
  for form in archive archive-in-repository; do
    sleep 1  # a second later, so that a time stamp of the build would show
    other=$(package_in "$kind" "$form" "$work/elsewhere/$kind-$form")
    if cmp -s "$first" "$other"; then
      echo "$(basename "$first"): the same from a checkout and from the $form"
    else
      echo "$(basename "$first") differs between a checkout and the $form"
      failed=1
    fi
    if [ "$kind" = deb ]; then
      times=$(file_times "$other")
      if [ "$times" != "$changelog_time" ]; then
        echo "$other: files dated [$(tr '\n' ' ' <<< "$times")], not the changelog's $changelog_time"
        failed=1
      fi
    fi
  done
done
exit "$failed"
