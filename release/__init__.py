# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""The release tooling: making a release, signing it, publishing it, and
checking a download against its source. A module per concern:

    facts        what a release is: its tag, file names and download URLs
    folder       a release folder from outside, read strictly
    source       the source tree's version, commit and commit time
    sums         SHA256SUMS written; the digests and comparisons the steps share
    record       the build record: write, read, the toolchain's packages
    archive      the zip
    signing      osslsigncode: the settings, sign, attach, remove, verify
    authenticode the signature: read, whom it names, whether it signs an exe
    manifests    the winget and Scoop manifests, written
    manifestcheck  the manifests checked against the channels' schemas
    notes        the tag check and the release notes (scripts/release-notes)
    make         the release target's step
    sign         the release workflow's sign step (scripts/sign-release)
    publish      its publish step (scripts/publish-release)
    verify       a user's check of a download (scripts/verify-release)
    stopping     how the commands stop on a signal or a reader gone, their work
                 folders removed

The last four are the commands; each runs as `python3 -m release.NAME`,
through the launcher in scripts/ or the build's release target.
"""


import os
import signal
import sys

# The signals that stop a command as stopping.py says.
SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)
# Run as a command (python3 -m release.NAME, when sys.argv[0] is "-m" while
# Python finds the module), first thing: a signal that falls while the
# modules load waits, blocked, for stopping.command(), which acts on it,
# rather than meeting Python's defaults (a KeyboardInterrupt's traceback,
# or a death that leaves no line).
if sys.argv[:1] == ["-m"]:
    signal.pthread_sigmask(signal.SIG_BLOCK, SIGNALS)


class Refusal(Exception):
    """What is wrong, in words: the command says it and exits non-zero."""


class Unreleasable(Refusal):
    """What came from outside holds what no release holds: a file it cannot
    have made, a line it does not write, or a file that is not what
    SHA256SUMS says."""


def written_lines(data, what):
    """The lines of data, bytes from outside, read as the release writes a
    text: UTF-8, every line ended. what names the text in a refusal."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise Unreleasable("%s is not UTF-8 text" % what) from None
    if not text.endswith("\n"):
        raise Unreleasable("%s does not end with a line end" % what)
    return text[:-1].split("\n")


def summary(markdown):
    """Adds markdown to the job summary, where GITHUB_STEP_SUMMARY names its
    file (in a hosted job)."""
    path = os.environ.get("GITHUB_STEP_SUMMARY")
    if path:
        with open(path, "a") as f:
            f.write(markdown)


# What a message repeats of a value from outside, at most: a refusal of a
# value of megabytes names it without repeating it.
SHOWN = 300
# The lines of a program's output, or of the problems found in a file, that
# a message repeats, at most.
MOST_LINES = 20


def escaped(c):
    """A character from outside as it may be printed: as it is where it
    prints, else its escape, so that it can neither move a terminal's cursor
    nor colour a verdict."""
    return c if c.isprintable() else c.encode("unicode_escape", "backslashreplace").decode("ascii")


def shown(text):
    """Text from outside (a download, a record, a tag) as it may be printed:
    every character escaped(), and no more than SHOWN characters of it."""
    kept, length = [], 0
    for at, c in enumerate(text):
        piece = escaped(c)
        if length + len(piece) > SHOWN:
            return "".join(kept) + "... (%d characters more)" % (len(text) - at)
        kept.append(piece)
        length += len(piece)
    return "".join(kept)


def quoted(lines):
    """Lines from outside (a program's output, the problems found in a
    file) as a message may go on with them: each shown() and begun with
    "  > ", since a workflow's runner takes a line that starts with "::",
    leading spaces aside, as a command to it; and no more than MOST_LINES
    of them."""
    lines = list(lines)
    kept = ["  > " + shown(line) for line in lines[:MOST_LINES]]
    if len(lines) > MOST_LINES:
        kept.append("  > ... and %d lines more" % (len(lines) - MOST_LINES))
    return "\n".join(kept)
