#!/usr/bin/python3
"""Checks that the committed icon is what its generator draws today, so the script and
the binary beside it cannot drift apart.

Usage: check_icon_current.py MAKE_ICON_SCRIPT ICON_FILE
"""

import os
import subprocess
import sys
import tempfile


def main(argv):
    script, iconFile = argv[1], argv[2]
    with tempfile.TemporaryDirectory() as scratch:
        fresh = os.path.join(scratch, "installer.ico")
        subprocess.run([sys.executable, script, fresh], check=True)
        with open(fresh, "rb") as f:
            drawn = f.read()
    with open(iconFile, "rb") as f:
        committed = f.read()
    if drawn != committed:
        print("%s (%d bytes) is not what %s draws (%d bytes): run it again and commit both" %
              (iconFile, len(committed), script, len(drawn)))
        return 1
    print("%s is current (%d bytes)" % (iconFile, len(committed)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
