#!/usr/bin/python3
"""The figures of bench/import_bench.sh: STAGELIFT_PACK INSTALLER ROUNDS FILES.

Writes FILES DLLs, each importing 1,023 libraries and delay-loading 1,023 more (the most
the import reader reads of either table), every name distinct and 240 bytes long, none
of them stored or Windows' own; times packing them (which warns of each) and `verify -q`
and `verify --json` on the launcher, each ROUNDS times. Every name is a missing library, so the check does
all of its work: each key computed, looked up and reported.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fuzz"))
import make_image_corpus  # noqa: E402  (the small images with import tables)

IMPORTS = 1023
NAME_LENGTH = 240
TARGET_SECONDS = 0.5


def library_names(dll, table):
    """IMPORTS distinct names of NAME_LENGTH bytes, for table 'i' or 'd' of DLL `dll`."""
    names = []
    for i in range(IMPORTS):
        stem = b"vendor-%s-%02d-%04d-" % (table.encode(), dll, i)
        names.append(stem + b"x" * (NAME_LENGTH - len(stem) - 4) + b".dll")
    return names


def write_dll(path, dll):
    data, directories = make_image_corpus.import_tables(library_names(dll, "i"),
                                                        library_names(dll, "d"))
    image = bytearray(make_image_corpus.small_image(data, directories))
    # SizeOfImage covers the one section, as the linker writes it.
    optional = 0x98
    size = 0x1000 + (len(data) + 0xFFF) // 0x1000 * 0x1000
    image[optional + 56:optional + 60] = size.to_bytes(4, "little")
    with open(path, "wb") as f:
        f.write(image)


def timed(command, rounds):
    """The seconds of each of `rounds` runs of `command`, which must end with status 0
    and print no error; and what its last run printed."""
    seconds = []
    for _ in range(rounds):
        start = time.perf_counter()
        run = subprocess.run(command, capture_output=True)
        seconds.append(time.perf_counter() - start)
        if run.returncode != 0 or (command[-2] == "-q" and run.stderr):
            sys.exit("import_bench: %s: status %d\n%s" % (" ".join(command), run.returncode,
                                                          run.stderr.decode()[:2000]))
    return seconds, run.stdout


def main(argv):
    tool, installer, rounds, count = argv[1], argv[2], int(argv[3]), int(argv[4])
    with tempfile.TemporaryDirectory() as work:
        files = []
        for dll in range(count):
            files.append(os.path.join(work, "engine%02d.dll" % dll))
            write_dll(files[-1], dll)
        size = sum(os.path.getsize(f) for f in files)
        launcher = os.path.join(work, "Setup.exe")
        # Pack, which checks the imports too and warns of every one.
        pack, _ = timed([tool, "-o", launcher, "--launcher", installer, "--codec", "xz"] +
                        files, rounds)
        verify, _ = timed([tool, "verify", launcher, "-q"], rounds)
        json_verify, report = timed([tool, "verify", "--json", launcher], rounds)
        # Every library of every file is reported missing, once.
        missing = report.count(b'"library"')
        if missing != count * IMPORTS * 2:
            sys.exit("import_bench: verify --json reports %d missing libraries, not %d" %
                     (missing, count * IMPORTS * 2))
        print("%d DLLs of %d imports and %d delay-loads, distinct names of %d bytes "
              "(%.1f MB; %d bytes packed with xz)" %
              (count, IMPORTS, IMPORTS, NAME_LENGTH, size / 1e6, os.path.getsize(launcher)))
        print("%-16s %6s %12s %12s %s" % ("", "files", "median s", "best s", "target"))
        print("%-16s %6d %12.3f %12.3f" % ("pack", count, statistics.median(pack), min(pack)))
        for name, seconds in (("verify -q", verify), ("verify --json", json_verify)):
            median = statistics.median(seconds)
            print("%-16s %6d %12.3f %12.3f  at most %.1f s: %s" %
                  (name, count, median, min(seconds), TARGET_SECONDS,
                   "met" if median <= TARGET_SECONDS else "MISSED"))
        return 0 if statistics.median(verify) <= TARGET_SECONDS else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
