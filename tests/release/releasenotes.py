#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""scripts/release-notes, which the release workflow runs to refuse a tag
and to write the release notes, over small source trees of each case's
making (CMakeLists.txt and CHANGELOG.md), and over the project's own: it
must read the version the build has, and CHANGELOG.md must be in the Keep a
Changelog form it reads.

usage: releasenotes.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

from expected import VERSION
from outcome import summarise

CHANGELOG = """# Changelog

## [Unreleased]

### Added
- Something not released yet.

## [0.3] - 2027-02-01

### Fixed
- The third release's fix.

## [0.2] - 2027-01-01

### Added
- The second release's feature.

[Unreleased]: https://example.invalid/compare/v0.3...HEAD
[0.3]: https://example.invalid/releases/tag/v0.3
"""
NOTES_03 = "### Fixed\n- The third release's fix."

# (case, project version, CHANGELOG.md, tag, the release folder's files or
# None, the exit status, what the output must hold)
CASES = [
    ("the tag of the version with its section", "0.3", CHANGELOG, "v0.3", None, 0, NOTES_03),
    ("the notes stop at the link definitions", "0.2", CHANGELOG, "v0.2", None, 0,
     "### Added\n- The second release's feature.\n"),
    ("a signed release's notes", "0.3", CHANGELOG, "v0.3", ["varkelin.exe.p7s"], 0,
     NOTES_03 + "\n"),
    ("an unsigned release's notes say so", "0.3", CHANGELOG, "v0.3", ["varkelin.exe"], 0,
     NOTES_03 + "\n\nThis release is not signed"),
    ("a tag without its v", "0.3", CHANGELOG, "0.3", None, 1, "is not v0.3"),
    ("a tag of another version", "0.3", CHANGELOG, "v0.2", None, 1, "is not v0.3"),
    ("a version CHANGELOG.md lacks", "0.4", CHANGELOG, "v0.4", None, 1, "no section for 0.4"),
    ("a version still under Unreleased", "0.4", CHANGELOG.replace("[Unreleased]", "[0.4]"),
     "v0.4", None, 1, "no section for 0.4"),
    ("a section without a date", "0.3", CHANGELOG.replace("[0.3] - 2027-02-01", "[0.3] - soon"),
     "v0.3", None, 1, "not YYYY-MM-DD"),
    ("an empty section", "0.3", CHANGELOG.replace(NOTES_03, ""), "v0.3", None, 1,
     "section for 0.3 is empty"),
]


def run(source, tag, release_dir=None):
    script = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), "scripts", "release-notes")
    command = [sys.executable, script, tag, "--source", source]
    if release_dir:
        command += ["--release-dir", release_dir]
    return subprocess.run(command, capture_output=True, text=True)


def main():
    source_dir = sys.argv[1]
    results = []
    with tempfile.TemporaryDirectory() as scratch:
        for number, (case, version, changelog, tag, files, status, says) in enumerate(CASES):
            source = os.path.join(scratch, str(number))
            os.makedirs(source)
            with open(os.path.join(source, "CMakeLists.txt"), "w") as f:
                f.write("cmake_minimum_required(VERSION 3.25)\n"
                        "project(varkelin VERSION %s LANGUAGES CXX)\n" % version)
            with open(os.path.join(source, "CHANGELOG.md"), "w") as f:
                f.write(changelog)
            release_dir = None
            if files is not None:
                release_dir = os.path.join(source, "release")
                os.makedirs(release_dir)
                for name in files:
                    open(os.path.join(release_dir, name), "w").close()
            made = run(source, tag, release_dir)
            printed = made.stdout + made.stderr
            problems = []
            if made.returncode != status:
                problems.append("exit status %d, want %d" % (made.returncode, status))
            if says not in printed:
                problems.append("does not say %r: %r" % (says, printed))
            if status == 0 and re.search(r"^(## |\[[^\]]+\]: )", made.stdout, re.M):
                problems.append("the notes run into another section: %r" % made.stdout)
            results.append((case, problems))

    # The project's own: the tag of the build's version is refused for
    # nothing but, while the version is unreleased, its missing section.
    made = run(source_dir, "v" + VERSION)
    problems = [] if "is not v" not in made.stderr else [
        "it reads another version than the build's %s: %s" % (VERSION, made.stderr.strip())]
    results.append(("it reads the version the build has", problems))
    with open(os.path.join(source_dir, "CHANGELOG.md")) as f:
        text = f.read()
    headings = re.findall(r"^## (.*)$", text, re.M)
    problems = []
    if "\n# Changelog\n" not in "\n" + text:
        problems.append("no \"# Changelog\" title")
    if not headings or headings[0] != "[Unreleased]":
        problems.append("the first section is %r, want [Unreleased]" % (headings[:1],))
    dates = []
    for heading in headings[1:]:
        found = re.fullmatch(r"\[([0-9.]+)\] - (\d{4}-\d{2}-\d{2})", heading)
        if not found:
            problems.append("a section heading %r is not \"[VERSION] - YYYY-MM-DD\"" % heading)
        else:
            dates.append(found.group(2))
    if dates != sorted(dates, reverse=True):
        problems.append("the releases are not newest first: %s" % dates)
    results.append(("CHANGELOG.md is in the Keep a Changelog form", problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
