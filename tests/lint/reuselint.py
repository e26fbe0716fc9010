#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Runs reuse lint over the sources alone, the same in a git checkout and
in a source archive: every file of the tree but .git and the folders
.gitignore names (the builds, node_modules), copied to a scratch folder.
Without git, reuse would lint every file under its root, build output
included, and Debian's reuse has no option to leave any out.

.gitignore may name folders only ("name/", anywhere in the tree); this
script reads nothing else, so it refuses anything else rather than lint
files git would ignore.

usage: reuselint.py REUSE SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

from outcome import summarise


def ignored_folders(source_dir):
    names, problems = {".git"}, []
    with open(os.path.join(source_dir, ".gitignore")) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            if line.endswith("/") and "/" not in line[:-1] and not set("*?[!\\") & set(line):
                names.add(line[:-1])
            else:
                problems.append(".gitignore has %r; this lint understands folder names only"
                                % line)
    return names, problems


def main():
    reuse, source_dir = sys.argv[1:3]
    names, problems = ignored_folders(source_dir)
    if problems:
        return summarise([("the sources carry license terms", problems)])
    with tempfile.TemporaryDirectory() as scratch:
        sources = os.path.join(scratch, "sources")
        shutil.copytree(source_dir, sources, symlinks=True,
                        ignore=lambda folder, entries: [e for e in entries if e in names and
                                                        os.path.isdir(os.path.join(folder, e))])
        linted = subprocess.run([reuse, "--root", sources, "lint"], capture_output=True,
                                text=True)
    print(linted.stdout + linted.stderr, end="")
    return summarise([("the sources carry license terms",
                       [] if linted.returncode == 0 else ["reuse lint: exit status %d"
                                                          % linted.returncode])])


if __name__ == "__main__":
    sys.exit(main())
