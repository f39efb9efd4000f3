#!/usr/bin/env bash
# check_install.sh BUILD_DIR BINDIR MANDIR
# Runs `cmake --install` of BUILD_DIR into a temporary prefix, then checks
# that the program is installed and runs, and that its section 1 manual page
# is installed where man finds it and renders without warnings.
set -euo pipefail
build=$1 bindir=$2 mandir=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

program="$prefix/$bindir/KelvaroDurnapOCleaner"
[ -x "$program" ] || fail "no executable program at $program"
status=0
usage=$("$program" </dev/null) || status=$?
[ "$status" -eq 0 ] || fail "the installed program exited with $status"
grep -q '^Usage:   "KelvaroDurnapOCleaner.exe' <<<"$usage" ||
  fail "the installed program printed no usage line: $usage"

page="$prefix/$mandir/man1/KelvaroDurnapOCleaner.1"
[ -f "$page" ] || fail "no manual page at $page"
command -v man >/dev/null || fail "man is not installed (Debian package man-db)"

# man -l renders the installed file; groff's warnings go to standard error.
rendered=$(MANWIDTH=80 LC_ALL=C man --warnings -l "$page" 2>"$prefix/warnings")
[ ! -s "$prefix/warnings" ] || fail "man reported: $(cat "$prefix/warnings")"
for heading in NAME SYNOPSIS DESCRIPTION "WHAT IT DOES TO FILES" OUTPUT "EXIT STATUS" \
               ENVIRONMENT EXAMPLES; do
  grep -qx "$heading" <<<"$rendered" || fail "the rendered page has no section $heading"
done
# Justified lines may hold runs of spaces between words.
squeezed=$(tr -s ' ' <<<"$rendered")
for text in "KelvaroDurnapOCleaner - remove" "TMP" "Durnap.O not found." "Always 0"; do
  grep -qF -- "$text" <<<"$squeezed" || fail "the rendered page does not mention: $text"
done

# man finds the page by name under the prefix, as it would under /usr/local.
MANPATH="$prefix/$mandir" man -w KelvaroDurnapOCleaner >/dev/null ||
  fail "man does not find the page under $prefix/$mandir"
echo "installed tree checked: $program, $page"
