#!/usr/bin/env bash
# check_deb.sh MAKE_DEB PROGRAM MANPAGE VERSION MAKE_SAMPLES SCRATCH
# Makes the Debian package of the built PROGRAM with MAKE_DEB, checks it with
# lintian (no errors), installs it with dpkg -i, runs the installed program
# on harmless samples (infected-shaped files) under SCRATCH, checks that man
# finds the installed page, and removes the package again.
# Exits with 77 (skipped) where dpkg or lintian are missing, where it cannot
# act as root, or where the program is installed already (it is left alone).
set -euo pipefail
make_deb=$1 program=$2 manpage=$3 version=$4 make_samples=$5 scratch=$6
name=kelvaro-durnap-o-cleaner
installed=/usr/bin/KelvaroDurnapOCleaner
page=/usr/share/man/man1/KelvaroDurnapOCleaner.1.gz
skip() { echo "SKIPPED: $*"; exit 77; }
fail() { echo "FAILED: $*"; exit 1; }

for tool in dpkg dpkg-deb dpkg-shlibdeps dpkg-gencontrol lintian man; do
  command -v "$tool" >/dev/null || skip "$tool is missing (Debian packages dpkg-dev, lintian, man-db)"
done
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || skip "installing a package needs root or sudo without a password"
  as_root=(sudo -n)
fi
if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed' || [ -e "$installed" ]
then
  skip "$name or $installed is installed already on this machine; not touching it"
fi

mkdir -p "$scratch"
work=$(mktemp -d "$scratch/deb.XXXXXX")
cleanup() {
  if dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q 'ok installed'; then
    "${as_root[@]}" dpkg -r "$name" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

deb=$("$make_deb" "$program" "$manpage" "$version" "$work/out") || fail "make-deb failed"
[ -f "$deb" ] || fail "make-deb named no package file: $deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
echo "package: $deb"

# lintian: errors fail, other tags are shown. (It complains about root.)
report=$(lintian --fail-on error "$deb" 2>"$work/lintian.err") ||
  fail "lintian reported errors:"$'\n'"$report"$'\n'"$(cat "$work/lintian.err")"
[ -z "$report" ] || echo "lintian:"$'\n'"$report"

# dpkg may be busy with another installation for a while: retry on its lock.
# The manual page is included even where the machine's dpkg drops pages.
for attempt in $(seq 1 30); do
  if "${as_root[@]}" dpkg --path-include="$page" -i "$deb" >"$work/dpkg.log" 2>&1; then
    break
  fi
  grep -qi 'lock' "$work/dpkg.log" || fail "dpkg -i failed: $(cat "$work/dpkg.log")"
  [ "$attempt" -lt 30 ] || fail "dpkg stayed locked: $(cat "$work/dpkg.log")"
  sleep 2
done
[ -x "$installed" ] || fail "no program at $installed after dpkg -i"

# The installed program cleans the samples.
"$make_samples" "$work/samples" >/dev/null || fail "the sample maker failed"
mkdir "$work/tmp"
out=$(TMP="$work/tmp" "$installed" "$work/samples") || fail "the installed program exited with $?"
head -n 1 <<<"$out" | grep -q "^Kelvaro Win32/Durnap.O virus cleaner v$version (" ||
  fail "the installed program printed no banner with v$version: $out"
for m in lzx mszip quantum stored; do
  f="$work/samples/sample-$m.exe"
  grep -qxF "File $f cleaned, backup was saved as $f.org" <<<"$out" ||
    fail "the installed program did not clean $f:"$'\n'"$out"
  [ -f "$f.org" ] || fail "no backup $f.org"
done

found=$(env -u MANPATH man -w KelvaroDurnapOCleaner) || fail "man -w does not find the page"
[ "$found" = "$page" ] || fail "man -w found $found, not $page"

"${as_root[@]}" dpkg -r "$name" >"$work/dpkg.log" 2>&1 || fail "dpkg -r failed: $(cat "$work/dpkg.log")"
[ ! -e "$installed" ] || fail "$installed is still there after dpkg -r"
[ ! -e "$page" ] || fail "$page is still there after dpkg -r"
echo "package checked: installed, cleaned the samples, manual page found, removed"
