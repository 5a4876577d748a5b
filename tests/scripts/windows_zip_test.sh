#!/usr/bin/env bash
# The Windows ZIP that CPack makes from the cross build holds vorandel.exe, README.txt and
# LICENSE.txt, with CR LF line ends, in its one top folder, and under doc/ every page and
# picture that the README's links lead to; the exe unpacked from it runs under wine:
# --version, and a round trip of a small file.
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
# Every doc/ page that the README links, by the name the link gives (the anchor aside).
pages=$(grep -o '](doc/[^)#]*' "$source_dir/README.md" | cut -c3- | sort -u)
[ -n "$pages" ] || { echo "README.md links no doc/ page"; exit 1; }
for page in $pages; do
  [ -f "$folder/$page" ] || { echo "$(basename "$archive") lacks $page, which README.txt links"; exit 1; }
  tr -d '\r' < "$folder/$page" | cmp -s - "$source_dir/$page" ||
    { echo "$page in the ZIP is not the source's"; exit 1; }
  # And what that page links beside it, such as the speed picture.
  { grep -oE '\]\([a-z][^)#:]*[)#]' "$source_dir/$page" || true; } | cut -c3- | sed 's/.$//' | sort -u |
    while IFS= read -r target; do
      [ -f "$folder/doc/$target" ] ||
        { echo "$(basename "$archive") lacks doc/$target, which $page links"; exit 1; }
    done
done
for text in README.txt LICENSE.txt $pages; do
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
echo "$(basename "$archive"): vorandel.exe, README.txt, LICENSE.txt and the README's doc/ pages; the exe runs from it"
