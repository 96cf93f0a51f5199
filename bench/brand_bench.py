#!/usr/bin/python3
"""The figures of bench/brand_bench.sh: STAGELIFT_PACK INSTALLER ROUNDS MEGABYTES."""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "brand"))
import check_branding  # noqa: E402  (the test's .ico writer)


def main(argv):
    tool, installer, rounds, megabytes = argv[1], argv[2], int(argv[3]), float(argv[4])
    with tempfile.TemporaryDirectory() as work:
        def Path(name):
            return os.path.join(work, name)
        rng = random.Random(3)
        # Half text, half noise: compression does real work, as on a vendor's files.
        half = int(megabytes * 500000)
        with open(Path("payload.bin"), "wb") as f:
            f.write(b"".join(b"line %d of the vendor's text\n" % i
                             for i in range(half // 28))[:half] + rng.randbytes(half))
        with open(Path("small.ico"), "wb") as f:
            f.write(check_branding.IconFile([(16, 8, check_branding.BitmapImage(16, 8, 1)),
                                             (32, 32, check_branding.BitmapImage(32, 32, 2)),
                                             (48, 32, check_branding.BitmapImage(48, 32, 3))]))
        with open(Path("large.ico"), "wb") as f:
            f.write(check_branding.IconFile([(256, 32, check_branding.BitmapImage(256, 32, 4)),
                                             (128, 32, check_branding.BitmapImage(128, 32, 5))]))
        branding = ["--version-string", "CompanyName=Acme Tools",
                    "--version-string", "FileDescription=Acme Setup",
                    "--version-string", "ProductName=Acme", "--file-version", "2.5.0.17",
                    "--product-version", "2.5.0.0", "--execution-level", "asInvoker"]
        variants = [
            ("unbranded", []),
            ("branded, 3-image icon", ["--icon", Path("small.ico")] + branding),
            ("branded, 330 KB icon", ["--icon", Path("large.ico")] + branding),
        ]
        print("stagelift-pack, %s MB payload, %d rounds each, interleaved" % (megabytes, rounds))
        times = {name: [] for name, _ in variants}
        for _ in range(rounds):
            for name, options in variants:
                args = [tool, "-o", Path(name + ".exe"), "--launcher", installer] + options + [
                    "setup.exe=" + Path("payload.bin")]
                start = time.perf_counter()
                subprocess.run(args, check=True)
                times[name].append(time.perf_counter() - start)
        base = statistics.median(times["unbranded"])
        baseSize = os.path.getsize(Path("unbranded.exe"))
        print("%-24s %10s %10s %10s %12s %10s" % ("", "median ms", "best ms", "vs plain",
                                                   "bytes", "vs plain"))
        for name, _ in variants:
            median = statistics.median(times[name])
            size = os.path.getsize(Path(name + ".exe"))
            print("%-24s %10.1f %10.1f %+9.1fms %12d %+10d" % (
                name, 1000 * median, 1000 * min(times[name]), 1000 * (median - base), size,
                size - baseSize))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
