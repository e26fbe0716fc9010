# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""SHA256SUMS, in the form `sha256sum -c` reads: written for a release's
files, and checked against the files beside it."""
import hashlib
import os

from .facts import SUMS


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def write(folder, paths):
    """SHA256SUMS in folder, a line for each file, in the order given."""
    with open(os.path.join(folder, SUMS), "w") as sums:
        for path in paths:
            sums.write("%s  %s\n" % (sha256(path), os.path.basename(path)))


def check(folder):
    """folder's SHA256SUMS against the files beside it: the names it lists,
    in order, and what `sha256sum -c` would find wrong, with the files it
    does not list: {"missing": [...], "differ": [...], "unlisted": [...]}."""
    with open(os.path.join(folder, SUMS)) as f:
        lines = [line.rstrip("\n").split("  ", 1) for line in f]
    listed = [name for _, name in lines]
    missing = [name for name in listed if not os.path.isfile(os.path.join(folder, name))]
    problems = {
        "missing": missing,
        "differ": [name for digest, name in lines
                   if name not in missing and sha256(os.path.join(folder, name)) != digest],
        "unlisted": sorted(set(os.listdir(folder)) - set(listed) - {SUMS}),
    }
    return listed, problems


def first_difference(first, second):
    """The first offset at which two byte strings differ."""
    return next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                min(len(first), len(second)))
