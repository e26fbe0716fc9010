# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""What the source tree this package sits in says of itself: its version,
from project() in CMakeLists.txt, and its commit and that commit's time,
from the records a source archive carries (cmake/commit and
cmake/commit-time, which git archive fills in) or, in a checkout, from
git."""
import os
import re
import stat
import subprocess

from . import Refusal, shown
from .facts import tag

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# A CMakeLists.txt or a changelog of a thousand releases is not near this.
LONGEST = 1024 * 1024


def text(path):
    """The text of a file of a source tree, read as anything from outside:
    a regular file (not a link, which may lead anywhere, nor a FIFO, which
    would hang the read, nor a folder), of at most LONGEST bytes, of UTF-8
    text. Raises Refusal naming what it is instead."""
    try:
        found = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as error:
        raise Refusal("cannot open %s as a file: %s" % (shown(path), error.strerror)) from None
    if not stat.S_ISREG(os.fstat(found).st_mode):
        os.close(found)
        raise Refusal("%s is not a regular file" % shown(path))
    with os.fdopen(found, "rb") as f:
        data = f.read(LONGEST + 1)
    if len(data) > LONGEST:
        raise Refusal("%s is longer than %d MiB, more than a source file of this project"
                      % (shown(path), LONGEST // 1024 // 1024))
    try:
        return data.decode("utf-8")
    except UnicodeDecodeError as error:
        raise Refusal("%s is not UTF-8 text (at byte %d)" % (shown(path), error.start)) from None


def project_version(source=SOURCE_DIR):
    """The version project() gives in source's CMakeLists.txt, or None."""
    found = re.search(r"^project\(\s*varkelin\s+VERSION\s+([0-9.]+)",
                      text(os.path.join(source, "CMakeLists.txt")), re.M)
    return found.group(1) if found else None


def tag_version(text, source_dir=SOURCE_DIR):
    """The version whose tag text is: it must be v and the version
    project() gives. Refuses any other."""
    version = project_version(source_dir)
    if not version:
        raise Refusal("CMakeLists.txt has no project(varkelin VERSION ...)")
    if text != tag(version):
        raise Refusal("the tag %s is not %s, for the version CMakeLists.txt gives"
                      % (shown(repr(text)), tag(version)))
    return version


def recorded(name, source=SOURCE_DIR):
    """What git archive wrote into cmake/NAME, or None where it still holds
    the placeholder (a checkout)."""
    try:
        with open(os.path.join(source, "cmake", name)) as f:
            value = "".join(line.strip() for line in f if not line.startswith("#"))
    except FileNotFoundError:
        return None
    return None if value.startswith("$Format:") else value


def recorded_time():
    """The commit time git archive wrote into cmake/commit-time, or None
    where the line is still the placeholder (a checkout)."""
    value = recorded("commit-time")
    return int(value) if value and value.isdigit() else None


def git_time():
    """The last commit's time, from git, or None where git cannot tell."""
    try:
        out = subprocess.run(["git", "-C", SOURCE_DIR, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout
        return int(out)
    except (OSError, subprocess.CalledProcessError, ValueError):
        return None


def commit():
    found = recorded("commit")
    if found:
        return found
    try:
        return subprocess.run(["git", "-C", SOURCE_DIR, "rev-parse", "HEAD"], capture_output=True,
                              text=True, check=True).stdout.strip()
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
