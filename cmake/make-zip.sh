#!/usr/bin/env bash
# make-zip.sh STRIP EXE README MANPAGE VERSION OUTDIR
# Makes the Windows zip of the cleaner in OUTDIR and prints its path. The zip
# holds one folder KelvaroDurnapOCleaner-VERSION with the program (stripped
# with the target's STRIP), README.txt
# (the README as it is) and MANUAL.txt (the manual page rendered as plain
# text), both with Windows line ends. With SOURCE_DATE_EPOCH set, every entry
# carries that time, so that the same inputs give the same zip.
set -euo pipefail
if [ $# -ne 6 ]; then
  echo "usage: make-zip.sh STRIP EXE README MANPAGE VERSION OUTDIR" >&2
  exit 2
fi
strip=$1 exe=$2 readme=$3 manpage=$4 version=$5 outdir=$6
for tool in zip man col; do
  if ! command -v "$tool" >/dev/null; then
    echo "make-zip.sh: $tool is missing (Debian packages zip, man-db)" >&2
    exit 1
  fi
done
epoch=${SOURCE_DATE_EPOCH:-$(date +%s)}

umask 022
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kdc-zip.XXXXXX")
trap 'rm -rf "$work"' EXIT
folder="KelvaroDurnapOCleaner-$version"
mkdir "$work/$folder"

crlf() { sed 's/\r*$/\r/'; }
"$strip" --strip-all -o "$work/$folder/KelvaroDurnapOCleaner.exe" "$exe"
crlf <"$readme" >"$work/$folder/README.txt"
# Plain text: no bold or underline, no hyphenation or adjusting.
MANWIDTH=78 LC_ALL=C.UTF-8 man --nh --nj -E ascii -l "$manpage" 2>/dev/null | col -bx | crlf \
  >"$work/$folder/MANUAL.txt"
[ -s "$work/$folder/MANUAL.txt" ] || { echo "make-zip.sh: the manual did not render" >&2; exit 1; }

files=("$folder/KelvaroDurnapOCleaner.exe" "$folder/MANUAL.txt" "$folder/README.txt")
chmod 0644 "$work/$folder"/*
touch -h -d "@$epoch" "$work/$folder" "${files[@]/#/$work/}"
zip_file="$outdir/KelvaroDurnapOCleaner-$version-win64.zip"
rm -f "$zip_file"
# -X: no Unix owners or extra times; -D: no directory entries; fixed order.
(cd "$work" && TZ=UTC zip -q -X -D -9 "$zip_file" "${files[@]}")
echo "$zip_file"
