#!/usr/bin/env bash
# The Windows ZIP that CPack makes from the cross build holds vorandel.exe, README.txt and
# LICENSE.txt, with CR LF line ends, in its one top folder, and the exe unpacked from it runs
# under wine: --version, and a round trip of a small file.
#
# Usage: tests/scripts/windows_zip_test.sh [cross build folder]. Needs wine, with WINEPREFIX set up
# (see .ci/run).
set -euo pipefail
build=$(realpath "${1:-build-windows}")
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorandel-zip-XXXXXX")
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G ZIP > /dev/null)
archive=$(ls "$build"/vorandel-*-win64.zip)
cd "$work"
cmake -E tar xf "$archive"
folder=$(basename "$archive" .zip)
for file in vorandel.exe README.txt LICENSE.txt; do
  [ -f "$folder/$file" ] || { echo "$(basename "$archive") lacks $file"; exit 1; }
done
for text in README.txt LICENSE.txt; do
  # Every line ends in CR LF: as many CRs as LFs, and the text otherwise the source's.
  [ "$(tr -cd '\r' < "$folder/$text" | wc -c)" = "$(tr -cd '\n' < "$folder/$text" | wc -c)" ] ||
    { echo "$text has lines that do not end in CR LF"; exit 1; }
done
tr -d '\r' < "$folder/README.txt" | cmp -s - "$source_dir/README.md" ||
  { echo "README.txt is not README.md"; exit 1; }
cd "$folder"
version=$(wine vorandel.exe --version < /dev/null 2> /dev/null | tr -d '\r' | head -1)
expected=${folder%-win64}
[ "$version" = "vorandel ${expected#vorandel-}" ] || { echo "--version printed: $version"; exit 1; }
printf 'Sastanak u petak u 10 sati.\n' > notes.txt
cp notes.txt original.txt
wine vorandel.exe -crypt notes.txt -init < /dev/null > /dev/null 2>&1
rm notes.txt
wine vorandel.exe -decrypt notes.txt.vorandel < /dev/null > /dev/null 2>&1
cmp notes.txt original.txt
echo "$(basename "$archive"): vorandel.exe, README.txt and LICENSE.txt; the exe runs from it"
