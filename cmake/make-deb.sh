#!/usr/bin/env bash
# make-deb.sh PROGRAM MANPAGE VERSION OUTDIR
# Makes the Debian package of the cleaner in OUTDIR from a built PROGRAM and
# its manual page (section 1, version already filled in) and prints the
# package's path. The binary package holds:
#   /usr/bin/KelvaroDurnapOCleaner                      (stripped)
#   /usr/share/man/man1/KelvaroDurnapOCleaner.1.gz
#   /usr/share/doc/PACKAGE/copyright, changelog.gz
# Its dependencies come from the program's dynamic symbols through
# dpkg-shlibdeps. With SOURCE_DATE_EPOCH set, the changelog date and every
# file time are taken from it, so that the same inputs give the same package.
set -euo pipefail
if [ $# -ne 4 ]; then
  echo "usage: make-deb.sh PROGRAM MANPAGE VERSION OUTDIR" >&2
  exit 2
fi
program=$1 manpage=$2 version=$3 outdir=$4
name=kelvaro-durnap-o-cleaner
maintainer="Kelvaro Security <support@kelvaro-security.example>"
homepage="https://www.kelvaro-security.example/durnap-o/"

for tool in dpkg-deb dpkg-shlibdeps dpkg-gencontrol strip gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "make-deb.sh: $tool is missing (Debian packages dpkg-dev, binutils, gzip)" >&2
    exit 1
  fi
done
epoch=${SOURCE_DATE_EPOCH:-$(date +%s)}
export SOURCE_DATE_EPOCH=$epoch

umask 022
mkdir -p "$outdir"
work=$(mktemp -d "${TMPDIR:-/tmp}/kdc-deb.XXXXXX")
trap 'rm -rf "$work"' EXIT
root="$work/debian/$name"
doc="$root/usr/share/doc/$name"
install -d "$root/usr/bin" "$root/usr/share/man/man1" "$doc" "$root/DEBIAN"

install -m 0755 "$program" "$root/usr/bin/KelvaroDurnapOCleaner"
strip --remove-section=.comment --remove-section=.note --strip-unneeded \
  "$root/usr/bin/KelvaroDurnapOCleaner"
gzip -9n <"$manpage" >"$root/usr/share/man/man1/KelvaroDurnapOCleaner.1.gz"
chmod 0644 "$root/usr/share/man/man1/KelvaroDurnapOCleaner.1.gz"

cat >"$doc/copyright" <<EOF
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: KelvaroDurnapOCleaner
Upstream-Contact: $maintainer
Source: $homepage

Files: *
Copyright: 2026 Kelvaro Security
License: Kelvaro-proprietary

License: Kelvaro-proprietary
 Copyright (c) 2026 Kelvaro Security. All rights reserved.
 .
 This program may be used to clean files; it may not be modified or
 redistributed without the written permission of Kelvaro Security.
EOF
chmod 0644 "$doc/copyright"

# A native package: one changelog entry for this version.
cat >"$work/debian/changelog" <<EOF
$name ($version) unstable; urgency=medium

  * Release $version of KelvaroDurnapOCleaner.

 -- $maintainer  $(LC_ALL=C date -u -R -d "@$epoch")
EOF
gzip -9n <"$work/debian/changelog" >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

cat >"$work/debian/control" <<EOF
Source: $name
Section: utils
Priority: optional
Maintainer: $maintainer
Homepage: $homepage
Rules-Requires-Root: no

Package: $name
Architecture: any
Depends: \${shlibs:Depends}
Description: cleaner for files infected by Win32/Durnap.O
 A console program that restores files infected by Win32/Durnap.O. An
 infected file carries, after its first byte, a cabinet archive holding the
 clean original under the file's own name. The cleaner walks the files and
 directories it is given, reads such archives with its own extraction engine
 (stored, MSZIP, Quantum and LZX data), puts each original back and keeps the
 infected file as a backup beside it.
EOF

# Dependencies of the program's dynamic symbols, then the control file with
# them and the installed size.
(cd "$work" &&
  dpkg-shlibdeps -Tdebian/substvars "debian/$name/usr/bin/KelvaroDurnapOCleaner" &&
  dpkg-gencontrol -p"$name" -P"debian/$name" -Tdebian/substvars)
(cd "$root" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum >DEBIAN/md5sums)
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

arch=$(sed -n 's/^Architecture: //p' "$root/DEBIAN/control")
deb="$outdir/${name}_${version}_${arch}.deb"
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
