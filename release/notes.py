# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Checks a release tag and prints its release notes:
    scripts/release-notes TAG [--release-dir DIR] [--no-attestation]
                          [--source SOURCE_DIR]

The tag must be v and the project's version (project() in CMakeLists.txt),
and CHANGELOG.md must have that version's section, "## [VERSION] -
YYYY-MM-DD" in the Keep a Changelog form, the date ISO 8601's, and both
must be regular files of UTF-8 text (source.text); else it exits with 1 and
says which; its lines may end CRLF, as a checkout made on Windows ends
them. The notes are that section's text, every character that does not
print but a tab escaped, and a line that would be a command to a workflow's
runner (starting "::" or "##[") begun with a backslash, which Markdown
drops. With --release-dir, which must name a folder, where the release
folder holds no signature (varkelin.exe.p7s), they end by saying that the
release is unsigned; with --no-attestation (a private repository), that it
carries no attestation. The release workflow runs this before it builds
anything, and again for the notes; the release target itself does not, so
that a local build of a bumped version still makes a release.
"""
import argparse
import datetime
import os
import re
import sys

from . import Refusal, escaped, shown, source, stopping
from .facts import SIGNATURE

UNSIGNED = ("This release is not signed: no code-signing key was configured when it was "
            "made. SHA256SUMS still tells whether a download is what was published, and the "
            "README's \"Checking a download\" says how to rebuild it and compare.")
NO_ATTESTATION = ("This release carries no build provenance attestation: it was made in a "
                  "private repository, where GitHub keeps none.")
# A line a workflow's runner reads as a command to it, leading spaces aside.
COMMAND = re.compile(r"^([ \t]*)(::|##\[)", re.M)


def changelog(source_dir):
    """CHANGELOG.md's text, its lines ended LF as git keeps them: a checkout
    made on Windows may end them CRLF."""
    return source.text(os.path.join(source_dir, "CHANGELOG.md")).replace("\r\n", "\n")


def section(source_dir, version):
    """The text of the version's section of CHANGELOG.md."""
    text = changelog(source_dir)
    heading = re.search(r"^## \[%s\] - (\S+)[ \t]*$" % re.escape(version), text, re.M)
    if not heading:
        raise Refusal("CHANGELOG.md has no section for %s (a heading \"## [%s] - "
                      "YYYY-MM-DD\")" % (version, version))
    # fromisoformat alone would also take 20270101 or 2027-W01-1.
    try:
        if not re.fullmatch(r"[0-9]{4}-[0-9]{2}-[0-9]{2}", heading.group(1)):
            raise ValueError
        datetime.date.fromisoformat(heading.group(1))
    except ValueError:
        raise Refusal("CHANGELOG.md dates %s %s, not YYYY-MM-DD"
                      % (version, shown(repr(heading.group(1))))) from None
    rest = text[heading.end():]
    # Up to the next version's section, or the link definitions at the end;
    # a link's label ends at its line's end, else each line that starts with
    # "[" would be matched against all the text after it.
    end = re.search(r"^(## |\[[^\]\n]+\]: )", rest, re.M)
    notes = rest[:end.start() if end else len(rest)].strip()
    if not notes:
        raise Refusal("CHANGELOG.md's section for %s is empty" % version)
    return notes


def printable(notes):
    """The notes as they may be printed."""
    notes = "".join(c if c in "\n\t" else escaped(c) for c in notes)
    return COMMAND.sub(r"\1\\\2", notes)


def complain(text):
    print("release-notes: " + text, file=sys.stderr)


def step(args):
    try:
        notes = section(args.source, source.tag_version(args.tag, args.source))
        if args.release_dir and not os.path.isdir(args.release_dir):
            raise Refusal("--release-dir %s is not a folder" % shown(args.release_dir))
    except Refusal as refusal:
        complain(str(refusal))
        return 1
    except Exception as error:  # noqa: BLE001 - never a traceback
        complain("%s: %s" % (type(error).__name__, shown(str(error))))
        return 1
    if args.release_dir and not os.path.isfile(os.path.join(args.release_dir, SIGNATURE)):
        notes += "\n\n" + UNSIGNED
    if args.no_attestation:
        notes += "\n\n" + NO_ATTESTATION
    print(printable(notes))
    return 0


def main():
    parser = argparse.ArgumentParser(
        prog="release-notes",
        description="Check a release's tag against the project's version and CHANGELOG.md, "
        "and print the release's notes: the version's dated section of CHANGELOG.md.")
    parser.add_argument("tag", metavar="TAG",
                        help="the release's tag: v and the version project() in "
                        "CMakeLists.txt gives, such as v0.1")
    parser.add_argument("--release-dir", metavar="DIR",
                        help="the release folder the notes are for; where it holds no "
                        "varkelin.exe.p7s, the notes end by saying the release is unsigned")
    parser.add_argument("--no-attestation", action="store_true",
                        help="end the notes by saying the release carries no build provenance "
                        "attestation, as a release made in a private repository does not")
    parser.add_argument("--source", metavar="SOURCE_DIR", default=source.SOURCE_DIR,
                        help="the source tree whose CMakeLists.txt and CHANGELOG.md are read "
                        "(default: the one this command is in)")
    return stopping.command(lambda: step(parser.parse_args()), complain)


if __name__ == "__main__":
    sys.exit(main())
