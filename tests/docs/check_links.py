#!/usr/bin/env python3
"""Checks every relative link of the repository's Markdown files.

A link [text](path), [text](path#anchor) or [text](#anchor) must name a file or folder
of the repository and, with an anchor, a heading of that Markdown file (or an id/name
attribute in an SVG or HTML file). Links to other sites are not followed: the test runs
without a network. ROOT is the repository, or a folder of installed documentation.
Usage: check_links.py ROOT
"""
import pathlib
import re
import subprocess
import sys

LINK = re.compile(r"(?<!!)\[(?:[^\]\\]|\\.)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)|!\[[^\]]*\]\(([^)\s]+)\)")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def anchor_of(heading):
    """The anchor a Markdown viewer gives a heading: lower case, punctuation dropped,
    spaces as hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(path):
    """The lines of a Markdown file outside fenced code blocks, with their numbers."""
    fenced = False
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if FENCE.match(line):
            fenced = not fenced
            continue
        if not fenced:
            yield number, line


def anchors(path):
    if path.suffix.lower() in (".svg", ".html"):
        text = path.read_text(encoding="utf-8")
        return set(re.findall(r"\b(?:id|name)=\"([^\"]+)\"", text))
    seen = {}
    result = set()
    for _, line in prose_lines(path):
        match = HEADING.match(line)
        if not match:
            continue
        base = anchor_of(match.group(2))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def main():
    root = pathlib.Path(sys.argv[1]).resolve()
    # The repository's Markdown files; outside a repository (the documentation an archive
    # installs) every Markdown file under ROOT.
    listed = subprocess.run(["git", "-C", str(root), "ls-files", "*.md"],
                            capture_output=True, text=True).stdout.split()
    files = [root / name for name in listed] or sorted(root.rglob("*.md"))
    faults = []
    checked = 0
    for path in files:
        for number, line in prose_lines(path):
            line = re.sub(r"`[^`]*`", "", line)
            for match in LINK.finditer(line):
                target = match.group(1) or match.group(2)
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue
                checked += 1
                where = f"{path.relative_to(root)}:{number}"
                name, _, anchor = target.partition("#")
                linked = (path.parent / name).resolve() if name else path
                if root not in linked.parents and linked != root:
                    faults.append(f"{where}: {target} leads out of the repository")
                    continue
                if not linked.exists():
                    faults.append(f"{where}: {target}: no such file")
                    continue
                if anchor and (linked.is_dir() or anchor not in anchors(linked)):
                    faults.append(f"{where}: {target}: no heading #{anchor} there")
    for fault in faults:
        print(fault)
    print(f"{checked} relative links in {len(files)} files, {len(faults)} broken")
    return 1 if faults or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
