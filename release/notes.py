# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Checks a release tag and prints its release notes:
    scripts/release-notes TAG [--release-dir DIR] [--no-attestation]
                          [--source SOURCE_DIR]

The tag must be v and the project's version (project() in CMakeLists.txt),
and CHANGELOG.md must have that version's section, "## [VERSION] -
YYYY-MM-DD" in the Keep a Changelog form; else it exits with 1 and says
which. The notes are that section's text. With --release-dir, where the
release folder holds no signature (varkelin.exe.p7s), they end by saying
that the release is unsigned; with --no-attestation (a private repository),
that it carries no attestation. The release workflow runs this before it
builds anything, and again for the notes; the release target itself does
not, so that a local build of a bumped version still makes a release.
"""
import argparse
import datetime
import os
import re
import sys

from . import source
from .facts import SIGNATURE, tag

UNSIGNED = ("This release is not signed: no code-signing key was configured when it was "
            "made. SHA256SUMS still tells whether a download is what was published, and the "
            "README's \"Checking a download\" says how to rebuild it and compare.")
NO_ATTESTATION = ("This release carries no build provenance attestation: it was made in a "
                  "private repository, where GitHub keeps none.")


def section(source_dir, version):
    """The text of the version's section of CHANGELOG.md."""
    with open(os.path.join(source_dir, "CHANGELOG.md")) as f:
        text = f.read()
    heading = re.search(r"^## \[%s\] - (\S+)[ \t]*$" % re.escape(version), text, re.M)
    if not heading:
        sys.exit("release-notes: CHANGELOG.md has no section for %s (a heading \"## [%s] - "
                 "YYYY-MM-DD\")" % (version, version))
    try:
        datetime.date.fromisoformat(heading.group(1))
    except ValueError:
        sys.exit("release-notes: CHANGELOG.md dates %s %r, not YYYY-MM-DD"
                 % (version, heading.group(1)))
    rest = text[heading.end():]
    # Up to the next version's section, or the link definitions at the end.
    end = re.search(r"^(## |\[[^\]]+\]: )", rest, re.M)
    notes = rest[:end.start() if end else len(rest)].strip()
    if not notes:
        sys.exit("release-notes: CHANGELOG.md's section for %s is empty" % version)
    return notes


def main():
    parser = argparse.ArgumentParser(prog="release-notes")
    parser.add_argument("tag")
    parser.add_argument("--release-dir")
    parser.add_argument("--no-attestation", action="store_true")
    parser.add_argument("--source", default=source.SOURCE_DIR)
    args = parser.parse_args()
    version = source.project_version(args.source)
    if not version:
        sys.exit("release-notes: CMakeLists.txt has no project(varkelin VERSION ...)")
    if args.tag != tag(version):
        sys.exit("release-notes: the tag %r is not %s, for the version CMakeLists.txt gives"
                 % (args.tag, tag(version)))
    notes = section(args.source, version)
    if args.release_dir and not os.path.isfile(os.path.join(args.release_dir, SIGNATURE)):
        notes += "\n\n" + UNSIGNED
    if args.no_attestation:
        notes += "\n\n" + NO_ATTESTATION
    print(notes)
    return 0


if __name__ == "__main__":
    sys.exit(main())
