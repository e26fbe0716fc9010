# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""reuse lint (--reuse) over the sources alone, the same in a git checkout and
in a source archive: every file of the tree but .git and the folders
.gitignore names (the builds, node_modules), copied to a scratch folder.
Without git, reuse would lint every file under its root, build output
included, and Debian's reuse has no option to leave any out.

.gitignore may name folders only ("name/", anywhere in the tree); this
script reads nothing else, so it refuses anything else rather than lint
files git would ignore.
"""
import os
import shutil
import subprocess

from running import option

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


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


def test_gitignore_names_folders_only():
    assert ignored_folders(SOURCE_DIR)[1] == []


def test_the_sources_carry_license_terms(request, tmp_path):
    names, _ = ignored_folders(SOURCE_DIR)
    sources = tmp_path / "sources"
    shutil.copytree(SOURCE_DIR, sources, symlinks=True,
                    ignore=lambda folder, entries: [e for e in entries if e in names and
                                                    os.path.isdir(os.path.join(folder, e))])
    linted = subprocess.run([option(request, "reuse"), "--root", str(sources), "lint"],
                            capture_output=True, text=True)
    assert linted.returncode == 0, linted.stdout + linted.stderr
