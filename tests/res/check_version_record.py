#!/usr/bin/python3
"""Checks that an executable's version record carries the project's version: the fixed
FileVersion and ProductVersion are VERSION.0 and the strings of the same names read so,
and OriginalFilename is the file's own name.

Usage: check_version_record.py EXE VERSION
VERSION is MAJOR.MINOR.PATCH, the top-level project()'s. Exits 0, or prints each problem
and exits 1. Needs Debian's python3-pefile, so run it with /usr/bin/python3.
"""

import os
import sys

import pefile

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_resources  # noqa: E402


def Problems(exePath, version):
    pe = pefile.PE(exePath)
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return ["no version record"]
    fixed = pe.VS_FIXEDFILEINFO[0]
    strings = check_resources.VersionStrings(pe)
    expected = version + ".0"
    problems = []
    for key, high, low in (("FileVersion", fixed.FileVersionMS, fixed.FileVersionLS),
                           ("ProductVersion", fixed.ProductVersionMS, fixed.ProductVersionLS)):
        dotted = check_resources.DottedVersion(high, low)
        if dotted != expected:
            problems.append("the fixed %s is %s, not %s" % (key, dotted, expected))
        if strings.get(key) != expected:
            problems.append("the %s string is %r, not %r" % (key, strings.get(key), expected))
    name = os.path.basename(exePath)
    if strings.get("OriginalFilename") != name:
        problems.append("OriginalFilename is %r, not %r" % (strings.get("OriginalFilename"), name))
    return problems


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    problems = Problems(argv[1], argv[2])
    for problem in problems:
        print("%s: %s" % (argv[1], problem))
    if problems:
        return 1
    print("%s: version %s.0" % (argv[1], argv[2]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
