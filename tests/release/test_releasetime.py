# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Unsigned releases of the exe under test, and the one time
they carry, on every zip entry: SOURCE_DATE_EPOCH when it is set; else the
commit time a source archive records in cmake/commit-time; else the last
commit's, from git; clamped to 1980, the earliest a zip can hold; the same
whatever the time zone; and no release at all when no time can be had,
rather than a guessed one.

Each case runs a copy of the release package in a folder of its own,
beside the record the case chooses, and, where the case has git, in a new repository
whose one commit has a time of the case's choosing. So the cases mean the
same in a git checkout and in a source archive.
"""
import os
import shutil
import subprocess

import pytest

from expected import VERSION
from releasing import (SOURCE_DIR, assert_dated, assert_release_folder, dated_repository,
                       release_command, release_files)

PLACEHOLDER = "$Format:%ct$"  # the record as a checkout holds it
COMMIT = 1400000000  # the time of the one commit, where a case has git

# (SOURCE_DATE_EPOCH or None, the record, whether git answers, the entries'
# time in seconds since 1970 or None for a refusal, what the refusal must
# say)
CASES = [
    pytest.param("1700000000", PLACEHOLDER, False, 1700000000, None,
                 id="SOURCE_DATE_EPOCH, no git"),
    pytest.param("1600000000", "1500000000", True, 1600000000, None,
                 id="SOURCE_DATE_EPOCH comes first"),
    pytest.param(None, "1500000000", False, 1500000000, None, id="a source archive's record"),
    pytest.param(None, "1500000000", True, 1500000000, None, id="the record comes before git"),
    pytest.param(None, PLACEHOLDER, True, COMMIT, None,
                 id="the last commit's time in a checkout"),
    pytest.param("0", PLACEHOLDER, False, 315532800, None,
                 id="SOURCE_DATE_EPOCH before 1980 is clamped"),
    pytest.param(None, PLACEHOLDER, False, None, "SOURCE_DATE_EPOCH",
                 id="no time at all: refused"),
    pytest.param("yesterday", "1500000000", True, None, "not a number",
                 id="SOURCE_DATE_EPOCH not a number: refused"),
]


def source_copy(folder, record, git):
    """The release package in folder/release, and the given record in
    folder/cmake; with git, folder is a repository whose one commit is
    dated COMMIT."""
    shutil.copytree(os.path.join(SOURCE_DIR, "release"), os.path.join(folder, "release"),
                    ignore=shutil.ignore_patterns("__pycache__"))
    os.makedirs(os.path.join(folder, "cmake"))
    with open(os.path.join(folder, "cmake", "commit-time"), "w") as f:
        f.write("# the commit's time\n%s\n" % record)
    if git:
        dated_repository(folder, COMMIT)


@pytest.mark.parametrize("epoch, record, git, seconds, refusal", CASES)
def test_release_time(program, tmp_path, epoch, record, git, seconds, refusal):
    folder = str(tmp_path)
    source_copy(folder, record, git)
    out = os.path.join(folder, "made")
    # A zone far from UTC, so that a local time in the zip shows.
    env = {k: v for k, v in os.environ.items()
           if k != "SOURCE_DATE_EPOCH" and not k.startswith(("VARKELIN_", "GIT_"))}
    env["TZ"] = "Pacific/Kiritimati"
    if epoch is not None:
        env["SOURCE_DATE_EPOCH"] = epoch
    if not git:
        # No repository for git to find, not even one around the work
        # folder.
        env["GIT_DIR"] = os.path.join(folder, "no-such-repository")
    made = subprocess.run(release_command(out, VERSION, program, folder), env=env,
                          capture_output=True, text=True)
    if refusal:
        assert made.returncode != 0, "made a release"
        assert refusal in made.stderr
        assert not (os.path.exists(out) and os.listdir(out)), "left a release behind"
    else:
        assert made.returncode == 0, made.stderr
        assert_dated(os.path.join(out, release_files(VERSION, False)[0]), seconds)
        assert_release_folder(out, VERSION, signed=False)
