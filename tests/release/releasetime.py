#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 Varkelin developers
# SPDX-License-Identifier: MIT
"""Makes unsigned releases of the exe under test and checks the one time
they carry, on every zip entry: SOURCE_DATE_EPOCH when it is set; else the
commit time a source archive records beside release.py; else the last
commit's, from git; clamped to 1980, the earliest a zip can hold; the same
whatever the time zone; and no release at all when no time can be had,
rather than a guessed one.

Each case runs a copy of release.py in a folder of its own, beside the
record the case chooses, and, where the case has git, in a new repository
whose one commit has a time of the case's choosing. So the cases mean the
same in a git checkout and in a source archive.

usage: releasetime.py WORK_DIR PROGRAM.exe VERSION
"""
import os
import shutil
import subprocess
import sys

from outcome import summarise
from releasing import (SOURCE_DIR, date_problems, dated_repository, folder_problems,
                       release_command, release_files)

PLACEHOLDER = "$Format:%ct$"  # the record as a checkout holds it
COMMIT = 1400000000  # the time of the one commit, where a case has git

# (case, SOURCE_DATE_EPOCH or None, the record, whether git answers, the
# entries' time in seconds since 1970 or None for a refusal, what the
# refusal must say)
CASES = [
    ("SOURCE_DATE_EPOCH, no git", "1700000000", PLACEHOLDER, False, 1700000000, None),
    ("SOURCE_DATE_EPOCH comes first", "1600000000", "1500000000", True, 1600000000, None),
    ("a source archive's record", None, "1500000000", False, 1500000000, None),
    ("the record comes before git", None, "1500000000", True, 1500000000, None),
    ("the last commit's time in a checkout", None, PLACEHOLDER, True, COMMIT, None),
    ("SOURCE_DATE_EPOCH before 1980 is clamped", "0", PLACEHOLDER, False, 315532800, None),
    ("no time at all: refused", None, PLACEHOLDER, False, None, "SOURCE_DATE_EPOCH"),
    ("SOURCE_DATE_EPOCH not a number: refused", "yesterday", "1500000000", True, None,
     "not a number"),
]


def source_copy(folder, record, git):
    """release.py in folder/cmake beside the given record; with git, folder
    is a repository whose one commit is dated COMMIT. Returns release.py."""
    os.makedirs(os.path.join(folder, "cmake"))
    script = os.path.join(folder, "cmake", "release.py")
    shutil.copyfile(os.path.join(SOURCE_DIR, "cmake", "release.py"), script)
    with open(os.path.join(folder, "cmake", "commit-time"), "w") as f:
        f.write("# the commit's time\n%s\n" % record)
    if git:
        dated_repository(folder, COMMIT)
    return script


def main():
    work, program, version = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    base = {k: v for k, v in os.environ.items()
            if k != "SOURCE_DATE_EPOCH" and not k.startswith(("VARKELIN_", "GIT_"))}
    results = []
    for number, (case, epoch, record, git, seconds, refusal) in enumerate(CASES):
        folder = os.path.join(work, str(number))
        script = source_copy(folder, record, git)
        out = os.path.join(folder, "release")
        # A zone far from UTC, so that a local time in the zip shows.
        env = dict(base, TZ="Pacific/Kiritimati")
        if epoch is not None:
            env["SOURCE_DATE_EPOCH"] = epoch
        if not git:
            # No repository for git to find, not even one around the work
            # folder.
            env["GIT_DIR"] = os.path.join(folder, "no-such-repository")
        made = subprocess.run(release_command(out, version, program, script), env=env,
                              capture_output=True, text=True)
        problems = []
        if refusal:
            if made.returncode == 0:
                problems.append("made a release")
            if refusal not in made.stderr:
                problems.append("the refusal does not say %r: %r" % (refusal, made.stderr))
            if os.path.exists(out) and os.listdir(out):
                problems.append("left %s in %s" % (os.listdir(out), out))
        elif made.returncode != 0:
            problems.append("exit status %d: %s" % (made.returncode, made.stderr.strip()))
        else:
            problems += date_problems(os.path.join(out, release_files(version, False)[0]),
                                      seconds)
            problems += folder_problems(out, version, signed=False)
        results.append((case, problems))
    return summarise(results)


if __name__ == "__main__":
    sys.exit(main())
