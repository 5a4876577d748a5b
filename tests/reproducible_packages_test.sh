#!/usr/bin/env bash
# Two builds of one commit, from two checkouts in two folders, give the same Debian package
# byte for byte, and (with the mingw-w64 cross build) the same Windows ZIP: every time stamp
# in them is the commit's, and nothing in them depends on where the source or the build was.
#
# Usage: tests/reproducible_packages_test.sh [deb|zip]... (both by default). Run from a git
# checkout; what is not committed is not in the packages compared.
set -euo pipefail
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-reproducible-XXXXXX")
trap 'rm -rf "$work"' EXIT
kinds=("${@:-deb zip}")
kinds=(${kinds[*]})

# Builds the kind of package $1 in a fresh checkout under $2, and prints the package's path.
package_in() {
  local kind=$1 folder=$2
  git clone --quiet "$source_dir" "$folder/source"
  local options=(-DVORANDEL_BUILD_TESTS=OFF -DVORANDEL_BUILD_BENCHMARKS=OFF)
  if [ "$kind" = zip ]; then
    options+=(-DCMAKE_TOOLCHAIN_FILE="$folder/source/cmake/toolchains/mingw-w64-x86_64.cmake")
  fi
  cmake -S "$folder/source" -B "$folder/build" "${options[@]}" > /dev/null
  cmake --build "$folder/build" -j > /dev/null
  (cd "$folder/build" && cpack -G "$([ "$kind" = zip ] && echo ZIP || echo DEB)" > cpack.log 2>&1) ||
    { cat "$folder/build/cpack.log" >&2; return 1; }
  ls "$folder/build"/vorandel[-_]*."$kind"
}

failed=0
for kind in "${kinds[@]}"; do
  first=$(package_in "$kind" "$work/$kind-first")
  sleep 1  # a second later, so that a time stamp of the build would show
  second=$(package_in "$kind" "$work/elsewhere/$kind-second")
  if cmp -s "$first" "$second"; then
    echo "$(basename "$first"): the same from two checkouts"
  else
    echo "$(basename "$first") differs between two builds of one commit"
    failed=1
  fi
done
exit "$failed"
