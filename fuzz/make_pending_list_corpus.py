#!/usr/bin/env python3
"""Writes the restart requests fuzzer's seed corpus: a choice byte, then delayed-move
lists as the platform writes them (UTF-16) or WinInit.Ini contents, and damaged ones.

The files are committed; run this again only to change the seeds:
    python3 fuzz/make_pending_list_corpus.py fuzz/pending_list_corpus
"""
import os
import sys


def pending(*strings, terminated=True):
    text = "".join(s + "\0" for s in strings) + ("\0" if terminated else "")
    return text.encode("utf-16-le")


A = "\\??\\C:\\T\\QUEN~1\\a.txt"
D = "\\??\\C:\\T\\QUEN~1\\"
OTHER = "\\??\\C:\\Program Files\\Acme\\old.dll"

SEEDS = {
    "list_run_alone": b"\xff" + pending(A, "", D, ""),
    "list_among_others": b"\x0a" + pending(OTHER, "", A, "", OTHER, "!\\??\\C:\\n.dll", D, ""),
    "list_unterminated": b"\x01" + pending(A, "", OTHER, "", terminated=False),
    "list_empty_source": b"\x03" + pending("", "", A, ""),
    "list_text_after": b"\x01" + pending(A, "") + "x".encode("utf-16-le"),
    "list_empty": b"\x00" + pending(terminated=True),
    "ini_run_lines": b"\xff[boot]\r\n[Rename]\r\nNUL=C:\\T\\Q\\a\r\nNUL=C:\\T\\Q\\\r\nx=y\r\n",
    "ini_zero_bytes": b"\x01x\0\0[Rename]\r\nNUL=C:\\T\\Q\\a\r\n",
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
