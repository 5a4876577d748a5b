#!/usr/bin/env bash
# Two builds of one source give the same Debian package byte for byte, and (with the
# mingw-w64 cross build) the same Windows ZIP: every time stamp in them is the source's, and
# nothing in them depends on where the source or the build was. The source comes two ways:
# two checkouts of one commit in two folders, where the time is the commit's, and one
# release tarball (git archive) unpacked twice, once inside an unrelated git repository
# whose commit must not count, where the time is that of the last entry of
# packaging/changelog, which the Debian package's files then bear.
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
  for forms in "clone clone" "archive archive-in-repository"; do
    read -r first_form second_form <<< "$forms"
    first=$(package_in "$kind" "$first_form" "$work/$kind-$first_form-first")
    sleep 1  # a second later, so that a time stamp of the build would show
    second=$(package_in "$kind" "$second_form" "$work/elsewhere/$kind-$second_form-second")
    source_name=$([ "$first_form" = clone ] && echo "two checkouts" || echo "one release tarball")
    if cmp -s "$first" "$second"; then
      echo "$(basename "$first"): the same from $source_name"
    else
      echo "$(basename "$first") differs between two builds from $source_name"
      failed=1
    fi
    if [ "$kind" = deb ] && [ "$first_form" = archive ]; then
      for package in "$first" "$second"; do
        times=$(file_times "$package")
        if [ "$times" != "$changelog_time" ]; then
          echo "$package: files dated [$(tr '\n' ' ' <<< "$times")], not the changelog's $changelog_time"
          failed=1
        fi
      done
    fi
  done
done
exit "$failed"
