#!/usr/bin/env python3
"""The launcher's exit codes for its own failures, as src/bootstrap/launch_failure.h
gives them, are the ones the README, the vendor's guide and the manual page list: the
same codes with the same names in the same order, none of them 0.

Usage: check_exit_codes.py SOURCE_DIR
"""
import os
import re
import sys


def code_table(source):
    with open(os.path.join(source, "src/bootstrap/launch_failure.h"), encoding="utf-8") as f:
        text = f.read()
    body = text[text.index("LaunchFailureExitCode("):]
    body = body[:body.index("\n}\n")]
    return [(int(code), name) for code, name in
            re.findall(r"case LaunchFailure::\w+:\s*return (\d+);\s*// (ERROR_[A-Z_]+)", body)]


def markdown_table(path):
    with open(path, encoding="utf-8") as f:
        return [(int(code), name) for code, name in
                re.findall(r"^\| (\d+) \| `(ERROR_[A-Z_]+)` \|", f.read(), re.M)]


def manual_table(path):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    section = text[text.index(".SH EXIT CODES OF THE LAUNCHER"):]
    section = section[:section.index("\n.SH ", 1)]
    return [(int(code), name) for code, name in
            re.findall(r"^\.B (\d+)\n(ERROR_[A-Z_]+):", section, re.M)]


def main():
    source = sys.argv[1]
    codes = code_table(source)
    problems = []
    if len(codes) < 7:
        problems.append("launch_failure.h: only %d codes found: %s" % (len(codes), codes))
    if any(code == 0 for code, _ in codes):
        problems.append("launch_failure.h: a failure ends with 0")
    documents = {
        "README.md": markdown_table(os.path.join(source, "README.md")),
        "docs/vendor-guide.md": markdown_table(os.path.join(source, "docs/vendor-guide.md")),
        "pack/stagelift-pack.1.in": manual_table(os.path.join(source, "pack/stagelift-pack.1.in")),
    }
    for name, table in documents.items():
        if table != codes:
            problems.append("%s lists %s, the launcher has %s" % (name, table, codes))
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        return 1
    print("%d exit codes, the same in %s" % (len(codes), ", ".join(documents)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
