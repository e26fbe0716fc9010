# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""SHA256SUMS, in the form `sha256sum -c` reads, written for a release's
files (folder.py reads it back, as strictly), and the digests and byte
comparisons the steps share."""
import hashlib
import os

from .facts import SUMS


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(65536), b""):
            digest.update(chunk)
    return digest.hexdigest()


def write(folder, paths):
    """SHA256SUMS in folder, a line for each file, in the order given."""
    with open(os.path.join(folder, SUMS), "w") as sums:
        for path in paths:
            sums.write("%s  %s\n" % (sha256(path), os.path.basename(path)))


def first_difference(first, second):
    """The first offset at which two byte strings differ."""
    return next((i for i, (a, b) in enumerate(zip(first, second)) if a != b),
                min(len(first), len(second)))
