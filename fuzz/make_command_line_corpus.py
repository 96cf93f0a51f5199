#!/usr/bin/env python3
"""Writes the command line fuzzer's seed corpus: a buffer capacity, then the launcher's
command line, the program's path and the launcher's path in UTF-16LE, separated by a
unit 0.

The files are committed; run this again only to change the seeds:
    python3 fuzz/make_command_line_corpus.py fuzz/command_line_corpus
"""
import os
import struct
import sys

PROGRAM = "C:\\Temp\\Quenvarl Installer Bootstrap - 0000abcd\\setup.exe"
LAUNCHER = "D:\\Down loads\\Acme Setup.exe"


def seed(line, capacity=32767, program=PROGRAM, launcher=LAUNCHER):
    units = "\0".join([line, program, launcher])
    return struct.pack("<H", capacity) + units.encode("utf-16-le")


SEEDS = {
    "none": seed('"D:\\Down loads\\Acme Setup.exe"'),
    "quiet": seed('"D:\\Down loads\\Acme Setup.exe" /quiet'),
    "unquoted": seed("D:\\AcmeSetup.exe /S /D=C:\\Program Files\\Acme"),
    "program_quoting": seed('"a.exe" /v"/qn INSTALLDIR=\\"C:\\A B\\""'),
    "tabs_and_blanks": seed("a.exe\t \t/a\t/b  "),
    "unclosed_quote": seed('"C:\\a b\\s.exe /quiet'),
    "text_after_quote": seed('"C:\\a b\\s.exe"/quiet'),
    "scripts": seed("a.exe /имя=中文"),
    "empty": seed(""),
    "too_small": seed('"a.exe" /quiet', capacity=40),
    "exact_fit": seed("a /q", capacity=len('"p" --path="l" /q') + 1, program="p", launcher="l"),
    "zero_capacity": seed("a /q", capacity=0),
    "backslashes_before_quotes": seed('a.exe a\\\\"b c" d\\\\\\"e \\\\f'),
    "doubled_quotes": seed('a.exe "a""b" """c""" "" x"""y'),
    "package": seed("a.exe /qn", program="C:\\Temp\\w\\Product.msi"),
    "launcher_without_folder": seed("a.exe /qn", launcher="Setup.exe"),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
