# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""What the source tree this package sits in says of itself: its version,
from project() in CMakeLists.txt, and its commit and that commit's time,
from the records a source archive carries (cmake/commit and
cmake/commit-time, which git archive fills in) or, in a checkout, from
git."""
import os
import re
import subprocess

from . import Refusal, shown
from .facts import tag

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def project_version(source=SOURCE_DIR):
    """The version project() gives in source's CMakeLists.txt, or None."""
    with open(os.path.join(source, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(\s*varkelin\s+VERSION\s+([0-9.]+)", f.read(), re.M)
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
