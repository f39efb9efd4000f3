#!/usr/bin/env python3
"""Reads a Windows PE executable and checks what it says about itself.

    inspect_pe.py FILE [--subsystem console|gui] [--version X.Y.Z.W]
                       [--description TEXT] [--string KEY=VALUE ...]
                       [--manifest]

Prints the machine, subsystem, fixed and string version entries and whether
an application manifest is embedded, then checks each expectation given.
Exits with status 0 when all hold, 1 when one does not, 2 when the file is
not a PE executable that can be read. Standard library only; nothing is run.
"""

import argparse
import struct
import sys
import xml.etree.ElementTree as ElementTree

RT_VERSION = 16
RT_MANIFEST = 24
SUBSYSTEMS = {2: "gui", 3: "console"}
MACHINES = {0x14C: "i386", 0x8664: "x86-64", 0xAA64: "arm64"}
MANIFEST_NS = "urn:schemas-microsoft-com:asm.v1"


class PeError(Exception):
    pass


def unpack(fmt, data, offset):
    size = struct.calcsize(fmt)
    if offset < 0 or offset + size > len(data):
        raise PeError("truncated at offset %d" % offset)
    return struct.unpack_from(fmt, data, offset)


class PeImage:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise PeError("no MZ header")
        (pe_offset,) = unpack("<I", data, 0x3C)
        if data[pe_offset:pe_offset + 4] != b"PE\0\0":
            raise PeError("no PE signature")
        coff = pe_offset + 4
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = unpack("<HHIIIHH", data, coff)
        optional = coff + 20
        (magic,) = unpack("<H", data, optional)
        if magic == 0x10B:
            self.kind = "PE32"
            directories = optional + 96
        elif magic == 0x20B:
            self.kind = "PE32+"
            directories = optional + 112
        else:
            raise PeError("unknown optional header magic 0x%x" % magic)
        (self.subsystem,) = unpack("<H", data, optional + 68)
        (directory_count,) = unpack("<I", data, directories - 4)
        self.resource_rva, self.resource_size = (0, 0)
        if directory_count > 2:
            self.resource_rva, self.resource_size = unpack("<II", data, directories + 16)
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            (virtual_size, rva, raw_size, raw_offset) = unpack("<IIII", data, table + 40 * i + 8)
            self.sections.append((rva, max(virtual_size, raw_size), raw_offset, raw_size))

    def offset_of(self, rva):
        for start, size, raw_offset, raw_size in self.sections:
            if start <= rva < start + size and rva - start < raw_size:
                return raw_offset + rva - start
        raise PeError("address 0x%x lies in no section's file data" % rva)

    def resources(self):
        """Yields (type, name, language, bytes) for every resource."""
        if self.resource_rva == 0:
            return
        base = self.offset_of(self.resource_rva)

        def walk(directory, path, depth):
            if depth > 3:
                raise PeError("resource tree too deep")
            named, numbered = unpack("<HH", self.data, directory + 12)
            for i in range(named + numbered):
                ident, target = unpack("<II", self.data, directory + 16 + 8 * i)
                key = ident if not ident & 0x80000000 else self.resource_name(base, ident)
                if target & 0x80000000:
                    yield from walk(base + (target & 0x7FFFFFFF), path + [key], depth + 1)
                else:
                    rva, size = unpack("<II", self.data, base + target)
                    start = self.offset_of(rva)
                    if start + size > len(self.data):
                        raise PeError("resource data runs past the end of the file")
                    yield tuple((path + [key, None, None])[:3]) + (self.data[start:start + size],)

        yield from walk(base, [], 0)

    def resource_name(self, base, ident):
        offset = base + (ident & 0x7FFFFFFF)
        (length,) = unpack("<H", self.data, offset)
        return self.data[offset + 2:offset + 2 + 2 * length].decode("utf-16-le")


def parse_version_block(data, offset, end):
    """One node of a version record: (key, value, children, next offset)."""
    length, value_length, value_type = unpack("<HHH", data, offset)
    if length < 6 or offset + length > end:
        raise PeError("damaged version record")
    block_end = offset + length
    key_start = offset + 6
    key_end = key_start
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
        if key_end >= block_end:
            raise PeError("unterminated key in version record")
    key = data[key_start:key_end].decode("utf-16-le")
    position = (key_end + 2 + 3) & ~3
    if value_type == 1:  # text, counted in characters
        raw = data[position:position + 2 * value_length]
        value = raw.decode("utf-16-le").split("\0", 1)[0]
        position += 2 * value_length
    else:
        value = data[position:position + value_length]
        position += value_length
    position = (position + 3) & ~3
    children = []
    while position < block_end:
        child = parse_version_block(data, position, block_end)
        children.append(child[:3])
        position = (child[3] + 3) & ~3
    return key, value, children, block_end


def read_version(data):
    key, value, children, _ = parse_version_block(data, 0, len(data))
    if key != "VS_VERSION_INFO":
        raise PeError("version record has key %r" % key)
    info = {"fixed_file": None, "fixed_product": None, "strings": {}}
    if len(value) >= 52:
        fields = struct.unpack_from("<13I", value, 0)
        if fields[0] != 0xFEEF04BD:
            raise PeError("fixed version information has a bad signature")

        def dotted(ms, ls):
            return "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

        info["fixed_file"] = dotted(fields[2], fields[3])
        info["fixed_product"] = dotted(fields[4], fields[5])
    for child_key, _, tables in children:
        if child_key != "StringFileInfo":
            continue
        for _, _, strings in tables:
            for string_key, string_value, _ in strings:
                info["strings"].setdefault(string_key, string_value)
    return info


def manifest_problem(data):
    """None when `data` is a manifest whose root is an empty assembly element."""
    try:
        root = ElementTree.fromstring(data)
    except ElementTree.ParseError as error:
        return "manifest is not well-formed XML (%s)" % error
    if root.tag != "{%s}assembly" % MANIFEST_NS:
        return "manifest root is %s, not an assembly" % root.tag
    if root.get("manifestVersion") != "1.0":
        return "manifest lacks manifestVersion=\"1.0\""
    if len(root) != 0:
        return "manifest's assembly element is not empty"
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("file")
    parser.add_argument("--subsystem", choices=sorted(SUBSYSTEMS.values()))
    parser.add_argument("--version", help="fixed and string file and product version")
    parser.add_argument("--description", help="the FileDescription string")
    parser.add_argument("--string", action="append", default=[], metavar="KEY=VALUE",
                        help="any other string of the version record")
    parser.add_argument("--manifest", action="store_true",
                        help="an application manifest (type 24, id 1) holding an empty assembly")
    args = parser.parse_args()

    try:
        with open(args.file, "rb") as stream:
            image = PeImage(stream.read())
        if not image.characteristics & 0x0002 or image.characteristics & 0x2000:
            raise PeError("not an executable image (characteristics 0x%x)"
                          % image.characteristics)
        resources = list(image.resources())
        versions = [read_version(data) for kind, _, _, data in resources if kind == RT_VERSION]
    except (PeError, OSError) as error:
        print("%s: %s" % (args.file, error))
        return 2

    manifests = [data for kind, name, _, data in resources if kind == RT_MANIFEST and name == 1]
    version = versions[0] if versions else {"fixed_file": None, "fixed_product": None,
                                            "strings": {}}
    subsystem = SUBSYSTEMS.get(image.subsystem, "other (%d)" % image.subsystem)
    print("%s: %s executable for %s, subsystem %s" % (
        args.file, image.kind, MACHINES.get(image.machine, hex(image.machine)), subsystem))
    print("  fixed file version %s, fixed product version %s"
          % (version["fixed_file"], version["fixed_product"]))
    for key in sorted(version["strings"]):
        print("  %s: %s" % (key, version["strings"][key]))
    print("  manifest: %s" % ("embedded" if manifests else "none"))

    failures = []
    if len(versions) > 1:
        failures.append("more than one version record")
    if args.subsystem and subsystem != args.subsystem:
        failures.append("subsystem is %s, expected %s" % (subsystem, args.subsystem))
    if args.version:
        if not versions:
            failures.append("no version record")
        for name, value in (("fixed file version", version["fixed_file"]),
                            ("fixed product version", version["fixed_product"]),
                            ("FileVersion", version["strings"].get("FileVersion")),
                            ("ProductVersion", version["strings"].get("ProductVersion"))):
            if value != args.version:
                failures.append("%s is %r, expected %r" % (name, value, args.version))
    expected = [("FileDescription", args.description)] if args.description is not None else []
    for pair in args.string:
        key, _, value = pair.partition("=")
        expected.append((key, value))
    for key, value in expected:
        actual = version["strings"].get(key)
        if actual != value:
            failures.append("%s is %r, expected %r" % (key, actual, value))
    if args.manifest:
        if len(manifests) != 1:
            failures.append("%d application manifests embedded, expected 1" % len(manifests))
        else:
            problem = manifest_problem(manifests[0])
            if problem:
                failures.append(problem)

    for failure in failures:
        print("FAILED: %s" % failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
